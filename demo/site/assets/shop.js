// Shop: the catalogue with category filters routed in the page (history.pushState), add to
// cart and share. The page holds back "ready" (meta tavrin-ready) until the catalogue is shown.
(function () {
  'use strict';
  var F = window.Fernwood;
  var grid = document.getElementById('products');
  var failure = document.getElementById('shop-error');
  var chips = document.querySelectorAll('#categories .chip');
  var catalogue = [];

  function categoryOf(address) {
    var url = new URL(address, location.href);
    return url.pathname.replace(/\/+$/, '') === '/shop' ? url.searchParams.get('c') || '' : null;
  }

  function render(category) {
    chips.forEach(function (chip) {
      chip.setAttribute('aria-current', String(chip.getAttribute('data-category') === category));
    });
    var shown = catalogue.filter(function (p) { return !category || p.category === category; });
    grid.innerHTML = shown.map(function (p) {
      return '<article class="product" data-id="' + F.escapeHtml(p.id) + '">' +
        '<img class="art" src="' + F.escapeHtml(p.art) + '" alt="">' +
        '<div class="body"><span class="name">' + F.escapeHtml(p.name) + '</span>' +
        '<span class="muted small">' + F.escapeHtml(p.blurb) + '</span>' +
        '<span class="price">' + F.money(p.price) + '</span>' +
        '<div class="actions"><button class="btn" type="button" data-action="add">Add</button>' +
        '<button class="icon-btn" type="button" data-action="share" aria-label="Share ' + F.escapeHtml(p.name) + '">' +
        F.icon('share') + '</button></div></div></article>';
    }).join('') || '<p class="muted">Nothing in this category yet.</p>';
  }

  // Filters change the address without loading a page; the app hears of it as a route change.
  function go(category) {
    var target = category ? '/shop/?c=' + encodeURIComponent(category) : '/shop/';
    if (location.pathname + location.search !== target) history.pushState({ category: category }, '', target);
    render(category);
  }

  document.getElementById('categories').addEventListener('click', function (event) {
    var chip = event.target.closest('.chip');
    if (!chip) return;
    event.preventDefault();
    go(chip.getAttribute('data-category'));
  });
  window.addEventListener('popstate', function () {
    render(categoryOf(location.href) || '');
  });

  // When the app itself opens a shop address (a notification, a link from elsewhere), route it here.
  if (F.shell) {
    F.shell.onBeforeNavigate(function (path) {
      var category = categoryOf(path);
      if (category === null || new URL(path).origin !== location.origin) return false;
      go(category);
      return true;
    });
  }

  grid.addEventListener('click', function (event) {
    var button = event.target.closest('[data-action]');
    if (!button) return;
    var id = button.closest('.product').getAttribute('data-id');
    var product = catalogue.find(function (p) { return p.id === id; });
    if (!product) return;
    if (button.getAttribute('data-action') === 'add') {
      F.addToCart(product);
    } else {
      F.share({
        title: product.name,
        text: product.name + ' from Fernwood Supply: ' + product.blurb,
        url: location.origin + '/shop/?c=' + encodeURIComponent(product.category)
      });
    }
  });

  function ready() {
    if (F.shell) F.shell.ready();
  }

  F.products().then(function (items) {
    catalogue = items;
    render(categoryOf(location.href) || '');
  }, function (error) {
    grid.innerHTML = '';
    failure.hidden = false;
    failure.textContent = error.message + ' Pull down to try again.';
  }).then(ready, ready);
})();
