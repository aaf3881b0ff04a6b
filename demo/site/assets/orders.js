// Orders: the order list, and an order's details routed in the page (?order=…) with its
// receipt: saved from the page as a blob, or fetched from the server as an attachment.
(function () {
  'use strict';
  var F = window.Fernwood;
  var list = document.getElementById('order-list');
  var detail = document.getElementById('order-detail');
  var all = F.orders();

  function itemCount(order) {
    return order.items.reduce(function (sum, item) { return sum + item.qty; }, 0);
  }

  document.getElementById('orders').innerHTML = all.map(function (order) {
    var count = itemCount(order);
    return '<li><a href="/orders/?order=' + encodeURIComponent(order.number) + '" data-order="' + F.escapeHtml(order.number) + '">' +
      '<span class="grow"><strong>' + F.escapeHtml(order.number) + '</strong><br>' +
      '<span class="muted small">' + F.escapeHtml(order.date) + ' · ' + count + (count === 1 ? ' item' : ' items') +
      ' · ' + F.money(F.orderTotal(order)) + '</span></span>' +
      '<span class="status' + (order.status === 'Processing' ? '' : ' shipped') + '">' + F.escapeHtml(order.status) + '</span>' +
      '<span class="chev">›</span></a></li>';
  }).join('');

  function find(number) {
    return all.find(function (order) { return order.number === number; }) || null;
  }

  function receiptText(order) {
    var lines = ['Fernwood Supply', 'Receipt for order ' + order.number, 'Date: ' + order.date, ''];
    order.items.forEach(function (item) {
      lines.push(item.qty + ' x ' + item.name + '  ' + F.money(item.qty * item.price));
    });
    lines.push('', 'Total: ' + F.money(F.orderTotal(order)), '', 'Thank you for shopping with us.');
    return lines.join('\n') + '\n';
  }

  var shown = null;
  function show(number) {
    shown = number ? find(number) : null;
    list.hidden = Boolean(shown);
    detail.hidden = !shown;
    if (!shown) return;
    document.getElementById('detail-number').textContent = shown.number;
    document.getElementById('detail-status').textContent = shown.status;
    document.getElementById('detail-date').textContent = 'Ordered on ' + shown.date;
    document.getElementById('detail-items').innerHTML = shown.items.map(function (item) {
      return '<tr><td>' + item.qty + ' × ' + F.escapeHtml(item.name) + '</td><td>' + F.money(item.qty * item.price) + '</td></tr>';
    }).join('') + '<tr class="total"><td>Total</td><td>' + F.money(F.orderTotal(shown)) + '</td></tr>';
    var pdf = document.getElementById('receipt-pdf');
    pdf.hidden = !shown.receiptPdf;
    if (shown.receiptPdf) pdf.href = shown.receiptPdf;
    window.scrollTo(0, 0);
  }

  function orderInAddress() {
    return new URL(location.href).searchParams.get('order');
  }

  document.getElementById('orders').addEventListener('click', function (event) {
    var link = event.target.closest('[data-order]');
    if (!link) return;
    event.preventDefault();
    history.pushState({}, '', link.getAttribute('href'));
    show(link.getAttribute('data-order'));
  });
  document.getElementById('back').addEventListener('click', function (event) {
    event.preventDefault();
    if (history.state && history.length > 1) history.back();
    else {
      history.pushState({}, '', '/orders/');
      show(null);
    }
  });
  window.addEventListener('popstate', function () {
    show(orderInAddress());
  });

  // A receipt made in the page: a blob: address with a download name.
  document.getElementById('receipt-text').addEventListener('click', function () {
    if (!shown) return;
    var blob = new Blob([receiptText(shown)], { type: 'text/plain' });
    var address = URL.createObjectURL(blob);
    var link = document.createElement('a');
    link.href = address;
    link.download = 'receipt-' + shown.number + '.txt';
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(function () { URL.revokeObjectURL(address); }, 10000);
  });

  show(orderInAddress());
  if (new URL(location.href).searchParams.get('placed') === '1' && shown) F.toast('Thank you! Order ' + shown.number + ' is placed.');
})();
