#ifndef MAXPQ_TEST_ME_H_
#define MAXPQ_TEST_ME_H_

// Grades MaxPriorityQueueLinkedList through its public operations and seek
// totals, writing a report that ends in a score out of 80 to standard output.
// A failed check withholds its points; the report always runs to the end.
void testMe();

#endif  // MAXPQ_TEST_ME_H_
