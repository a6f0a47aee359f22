// Holds the graded queue's header to the contract that the queue server and
// the console call it by. It is compiled before any other source that
// includes the header, so that a member missing, kept private or of another
// type stops the build here, with a message naming the member, and never
// inside a source of ours.

#include <type_traits>
#include <utility>

#include "MaxPriorityQueueLinkedList.h"

// Where a broken rule is reported: the header's own class, the place to mend
// it. The build names the header and the line of its class.
#ifndef MAXPQ_QUEUE_HEADER
#define MAXPQ_QUEUE_HEADER "MaxPriorityQueueLinkedList.h"
#endif
#ifndef MAXPQ_QUEUE_CLASS_LINE
#define MAXPQ_QUEUE_CLASS_LINE 1
#endif

namespace {

// If the compiler stops here, the header does not declare the class.
using Queue = MaxPriorityQueueLinkedList;

// A final class cannot be derived from, which the test of whether a member
// is declared at all needs: for one, a member that is not public counts as
// missing.
template <typename Q>
using Derivable = std::conditional_t<std::is_final_v<Q>, std::false_type, Q>;

// For a member: whether a caller outside the class can use it as the server
// does (offers_NAME, and the type of that use), and whether the class
// declares it at all, whatever its access (declares_NAME): a class derived
// both from the queue and from one with a member of that name finds the name
// ambiguous exactly when the queue declares it too.
#define MAXPQ_PROBE_MEMBER(name, arguments)                                                     \
  template <typename Q, typename = void>                                                        \
  struct offers_##name : std::false_type {                                                      \
    using type = void;                                                                          \
  };                                                                                            \
  template <typename Q>                                                                         \
  struct offers_##name<Q, std::void_t<decltype(std::declval<Q&>().name arguments)>>             \
      : std::true_type {                                                                        \
    using type = decltype(std::declval<Q&>().name arguments);                                   \
  };                                                                                            \
  struct Holds_##name {                                                                         \
    int name;                                                                                   \
  };                                                                                            \
  template <typename Q>                                                                         \
  struct Both_##name : Q, Holds_##name {};                                                      \
  template <typename Q, typename = void>                                                        \
  struct declares_##name : std::true_type {};                                                   \
  template <typename Q>                                                                         \
  struct declares_##name<Q, std::void_t<decltype(&Both_##name<Q>::name)>> : std::false_type {}; \
  constexpr bool offers_##name##_v = offers_##name<Queue>::value;                               \
  constexpr bool declares_##name##_v = declares_##name<Derivable<Queue>>::value;                \
  using name##_type = offers_##name<Queue>::type;

MAXPQ_PROBE_MEMBER(push, (0))
MAXPQ_PROBE_MEMBER(pop, ())
MAXPQ_PROBE_MEMBER(isEmpty, ())
MAXPQ_PROBE_MEMBER(getSize, ())
MAXPQ_PROBE_MEMBER(print, ())
MAXPQ_PROBE_MEMBER(pushSeeks, )
MAXPQ_PROBE_MEMBER(popSeeks, )

#undef MAXPQ_PROBE_MEMBER

// What the server does with the answers: each a value it can take. A missing
// member is named by its own message; its void type is let through here.
template <typename T>
constexpr bool isNumber = std::is_void_v<T> || std::is_convertible_v<T, int>;
template <typename T>
constexpr bool isCount = std::is_void_v<T> ||
                         (std::is_integral_v<std::remove_reference_t<T>> &&
                          !std::is_same_v<std::remove_cv_t<std::remove_reference_t<T>>, bool>);

// Each rule is reported at the header's class, and so each stands after a
// line directive of its own, its condition on the directive's line: a macro
// would add notes that point here.
// clang-format off
#line MAXPQ_QUEUE_CLASS_LINE MAXPQ_QUEUE_HEADER
static_assert(std::is_default_constructible_v<Queue>,
              "class MaxPriorityQueueLinkedList has no public constructor that takes no arguments: "
              "the self-test makes each queue with MaxPriorityQueueLinkedList()");
#line MAXPQ_QUEUE_CLASS_LINE MAXPQ_QUEUE_HEADER
static_assert(std::is_destructible_v<Queue>,
              "class MaxPriorityQueueLinkedList has no public destructor: the self-test destroys each queue");
#line MAXPQ_QUEUE_CLASS_LINE MAXPQ_QUEUE_HEADER
static_assert(offers_push_v || declares_push_v,
              "class MaxPriorityQueueLinkedList has no public member push: "
              "the self-test uses void push(int)");
#line MAXPQ_QUEUE_CLASS_LINE MAXPQ_QUEUE_HEADER
static_assert(offers_push_v || !declares_push_v,
              "class MaxPriorityQueueLinkedList declares push but keeps it private or protected, "
              "or gives it other parameters: the self-test uses the public member void push(int)");
#line MAXPQ_QUEUE_CLASS_LINE MAXPQ_QUEUE_HEADER
static_assert(offers_pop_v || declares_pop_v,
              "class MaxPriorityQueueLinkedList has no public member pop: "
              "the self-test uses int pop()");
#line MAXPQ_QUEUE_CLASS_LINE MAXPQ_QUEUE_HEADER
static_assert(offers_pop_v || !declares_pop_v,
              "class MaxPriorityQueueLinkedList declares pop but keeps it private or protected, "
              "or gives it other parameters: the self-test uses the public member int pop()");
#line MAXPQ_QUEUE_CLASS_LINE MAXPQ_QUEUE_HEADER
static_assert(offers_isEmpty_v || declares_isEmpty_v,
              "class MaxPriorityQueueLinkedList has no public member isEmpty: "
              "the self-test uses bool isEmpty()");
#line MAXPQ_QUEUE_CLASS_LINE MAXPQ_QUEUE_HEADER
static_assert(offers_isEmpty_v || !declares_isEmpty_v,
              "class MaxPriorityQueueLinkedList declares isEmpty but keeps it private or protected, "
              "or gives it other parameters: the self-test uses the public member bool isEmpty()");
#line MAXPQ_QUEUE_CLASS_LINE MAXPQ_QUEUE_HEADER
static_assert(offers_getSize_v || declares_getSize_v,
              "class MaxPriorityQueueLinkedList has no public member getSize: "
              "the self-test uses int getSize()");
#line MAXPQ_QUEUE_CLASS_LINE MAXPQ_QUEUE_HEADER
static_assert(offers_getSize_v || !declares_getSize_v,
              "class MaxPriorityQueueLinkedList declares getSize but keeps it private or protected, "
              "or gives it other parameters: the self-test uses the public member int getSize()");
#line MAXPQ_QUEUE_CLASS_LINE MAXPQ_QUEUE_HEADER
static_assert(offers_print_v || declares_print_v,
              "class MaxPriorityQueueLinkedList has no public member print: "
              "the self-test uses void print()");
#line MAXPQ_QUEUE_CLASS_LINE MAXPQ_QUEUE_HEADER
static_assert(offers_print_v || !declares_print_v,
              "class MaxPriorityQueueLinkedList declares print but keeps it private or protected, "
              "or gives it other parameters: the self-test uses the public member void print()");
#line MAXPQ_QUEUE_CLASS_LINE MAXPQ_QUEUE_HEADER
static_assert(offers_pushSeeks_v || declares_pushSeeks_v,
              "class MaxPriorityQueueLinkedList has no public member pushSeeks: "
              "the self-test uses std::int64_t pushSeeks");
#line MAXPQ_QUEUE_CLASS_LINE MAXPQ_QUEUE_HEADER
static_assert(offers_pushSeeks_v || !declares_pushSeeks_v,
              "class MaxPriorityQueueLinkedList declares pushSeeks but keeps it private or protected, "
              "or makes it other than a data member: "
              "the self-test uses the public member std::int64_t pushSeeks");
#line MAXPQ_QUEUE_CLASS_LINE MAXPQ_QUEUE_HEADER
static_assert(offers_popSeeks_v || declares_popSeeks_v,
              "class MaxPriorityQueueLinkedList has no public member popSeeks: "
              "the self-test uses std::int64_t popSeeks");
#line MAXPQ_QUEUE_CLASS_LINE MAXPQ_QUEUE_HEADER
static_assert(offers_popSeeks_v || !declares_popSeeks_v,
              "class MaxPriorityQueueLinkedList declares popSeeks but keeps it private or protected, "
              "or makes it other than a data member: "
              "the self-test uses the public member std::int64_t popSeeks");
#line MAXPQ_QUEUE_CLASS_LINE MAXPQ_QUEUE_HEADER
static_assert(isNumber<pop_type>,
              "pop() in class MaxPriorityQueueLinkedList must return an int: int pop()");
#line MAXPQ_QUEUE_CLASS_LINE MAXPQ_QUEUE_HEADER
static_assert(isNumber<getSize_type>,
              "getSize() in class MaxPriorityQueueLinkedList must return an int: int getSize()");
#line MAXPQ_QUEUE_CLASS_LINE MAXPQ_QUEUE_HEADER
static_assert(std::is_void_v<isEmpty_type> || std::is_convertible_v<isEmpty_type, bool>,
              "isEmpty() in class MaxPriorityQueueLinkedList must return a bool: bool isEmpty()");
#line MAXPQ_QUEUE_CLASS_LINE MAXPQ_QUEUE_HEADER
static_assert(isCount<pushSeeks_type>,
              "pushSeeks in class MaxPriorityQueueLinkedList must be an integer: std::int64_t pushSeeks");
#line MAXPQ_QUEUE_CLASS_LINE MAXPQ_QUEUE_HEADER
static_assert(isCount<popSeeks_type>,
              "popSeeks in class MaxPriorityQueueLinkedList must be an integer: std::int64_t popSeeks");
// clang-format on

}  // namespace
