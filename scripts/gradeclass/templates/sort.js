document.querySelectorAll('table.sortable th').forEach(function(th, column) {
  th.addEventListener('click', function() {
    var body = th.closest('table').tBodies[0], rows = Array.from(body.rows);
    var up = th.dataset.order !== 'up';
    th.dataset.order = up ? 'up' : 'down';
    rows.sort(function(a, b) {
      var x = a.cells[column].dataset.key, y = b.cells[column].dataset.key;
      var r = (isNaN(x) || isNaN(y)) ? x.localeCompare(y) : x - y;
      return up ? r : -r;
    });
    rows.forEach(function(row) { body.appendChild(row); });
  });
});
