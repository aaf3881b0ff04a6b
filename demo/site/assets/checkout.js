// Checkout: the cart and the delivery address. The app hides its tab bar on this page.
(function () {
  'use strict';
  var F = window.Fernwood;
  var form = document.getElementById('checkout');
  var empty = document.getElementById('empty');
  var items = F.cart();

  if (!items.length) {
    empty.hidden = false;
    return;
  }

  var user = F.account();
  if (user) form.elements.name.value = user.name;

  F.products().then(function (catalogue) {
    var lines = items.map(function (item) {
      var product = catalogue.find(function (p) { return p.id === item.id; });
      return product ? { name: product.name, qty: item.qty, price: product.price } : null;
    }).filter(Boolean);
    var total = lines.reduce(function (sum, line) { return sum + line.qty * line.price; }, 0);
    document.getElementById('lines').innerHTML = lines.map(function (line) {
      return '<tr><td>' + line.qty + ' × ' + F.escapeHtml(line.name) + '</td><td>' + F.money(line.qty * line.price) + '</td></tr>';
    }).join('') + '<tr><td>Shipping</td><td>Free</td></tr>' +
      '<tr class="total"><td>Total</td><td>' + F.money(total) + '</td></tr>';
    form.hidden = false;

    form.addEventListener('submit', function (event) {
      event.preventDefault();
      var number = F.placeOrder(lines);
      F.clearCart();
      var target = '/orders/?order=' + encodeURIComponent(number) + '&placed=1';
      // Inside the app the shell opens it (after the page's before-navigate event).
      if (!(F.shell && F.shell.navigate(target))) location.assign(target);
    });
  }, function () {
    empty.hidden = false;
    empty.querySelector('h2').textContent = 'The shop is not available right now';
  });
})();
