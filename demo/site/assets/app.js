/*
 * Fernwood Supply: what every page shares. The shop runs in any browser; inside the app
 * (window.TavrinShell present) it also uses the app's share sheet, notifications, identity and
 * tags, and leaves the tab bar to the app. Every call into the app is behind a check, so a
 * plain browser simply gets the web fallback.
 */
(function () {
  'use strict';

  var shell = window.TavrinShell && window.TavrinShell.isApp ? window.TavrinShell : null;
  var CART_KEY = 'fernwood.cart';
  var ACCOUNT_KEY = 'fernwood.account';
  var ORDERS_KEY = 'fernwood.orders';
  var PUSH_KEY = 'fernwood.push';

  var icons = {
    home: '<path d="M3 10.5 12 3l9 7.5V20a1 1 0 0 1-1 1h-5v-6h-6v6H4a1 1 0 0 1-1-1z"/>',
    shop: '<path d="M4 9h16l-1.2-4.2A1 1 0 0 0 17.8 4H6.2a1 1 0 0 0-1 .8z"/><path d="M5 9v10a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1V9"/><path d="M10 20v-5h4v5"/>',
    orders: '<path d="m12 3 8 4.5v9L12 21l-8-4.5v-9z"/><path d="m4 7.5 8 4.5 8-4.5M12 12v9"/>',
    account: '<circle cx="12" cy="8" r="4"/><path d="M4 21c0-4.4 3.6-7 8-7s8 2.6 8 7"/>',
    cart: '<path d="M3 4h2l2.2 10.2a1 1 0 0 0 1 .8h8.9a1 1 0 0 0 1-.8L20 8H6"/><circle cx="9" cy="19.5" r="1.5"/><circle cx="17" cy="19.5" r="1.5"/>',
    share: '<path d="M12 15V3M7.5 7.5 12 3l4.5 4.5"/><path d="M5 12v7a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2v-7"/>',
    pin: '<path d="M12 21s-7-6.2-7-11.5a7 7 0 0 1 14 0C19 14.8 12 21 12 21z"/><circle cx="12" cy="9.5" r="2.5"/>',
    bell: '<path d="M6 16V11a6 6 0 0 1 12 0v5l1.5 2h-15z"/><path d="M10 20a2 2 0 0 0 4 0"/>',
    download: '<path d="M12 3v12M7.5 10.5 12 15l4.5-4.5"/><path d="M5 19h14"/>',
    phone: '<path d="M5 4h3l2 5-2.5 1.5a11 11 0 0 0 6 6L15 14l5 2v3a1 1 0 0 1-1 1A16 16 0 0 1 4 5a1 1 0 0 1 1-1z"/>',
    external: '<path d="M14 4h6v6M20 4l-9 9"/><path d="M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5"/>'
  };

  function icon(name) {
    return '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" ' +
      'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' + (icons[name] || '') + '</svg>';
  }

  function escapeHtml(text) {
    return String(text).replace(/[&<>"']/g, function (c) {
      return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
    });
  }

  function money(cents) {
    return '$' + (cents / 100).toFixed(2);
  }

  // Storage may be unavailable (private modes); the shop then forgets between pages.
  function load(key, fallback) {
    try {
      var text = window.localStorage.getItem(key);
      return text ? JSON.parse(text) : fallback;
    } catch (error) {
      return fallback;
    }
  }

  function save(key, value) {
    try {
      if (value === null) window.localStorage.removeItem(key);
      else window.localStorage.setItem(key, JSON.stringify(value));
    } catch (error) {
      // Kept for this page only.
    }
  }

  var toastTimer = null;
  function toast(message) {
    var node = document.querySelector('.toast');
    if (!node) {
      node = document.createElement('div');
      node.className = 'toast';
      node.setAttribute('role', 'status');
      document.body.appendChild(node);
    }
    node.textContent = message;
    node.classList.add('shown');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { node.classList.remove('shown'); }, 2600);
  }

  // ---- catalogue and cart ----------------------------------------------------------------

  var productsPromise = null;
  function products() {
    if (!productsPromise) {
      productsPromise = fetch('/data/products.json', { cache: 'no-cache' }).then(function (response) {
        if (!response.ok) throw new Error('The catalogue answered ' + response.status + '.');
        return response.json();
      });
      productsPromise.catch(function () { productsPromise = null; });
    }
    return productsPromise;
  }

  function cart() {
    var items = load(CART_KEY, []);
    return Array.isArray(items) ? items : [];
  }

  function cartCount() {
    return cart().reduce(function (sum, item) { return sum + item.qty; }, 0);
  }

  function addToCart(product) {
    var items = cart();
    var found = items.find(function (item) { return item.id === product.id; });
    if (found) found.qty += 1;
    else items.push({ id: product.id, qty: 1 });
    save(CART_KEY, items);
    updateCartBadge();
    toast(product.name + ' added to your cart');
  }

  function clearCart() {
    save(CART_KEY, null);
    updateCartBadge();
  }

  function updateCartBadge() {
    var count = cartCount();
    document.querySelectorAll('.cart-count').forEach(function (node) {
      node.textContent = String(count);
      node.hidden = count === 0;
    });
  }

  // ---- orders -----------------------------------------------------------------------------

  var sampleOrders = [
    { number: 'FW-1042', date: '2026-11-28', status: 'Delivered', receiptPdf: '/downloads/receipt-FW-1042.pdf?download=1',
      items: [{ name: 'Harbor Tote', qty: 1, price: 3400 }, { name: 'Stoneware Mug', qty: 2, price: 1800 }] },
    { number: 'FW-1038', date: '2026-10-03', status: 'Delivered',
      items: [{ name: 'Field Notebook', qty: 3, price: 1200 }] }
  ];

  function orders() {
    var placed = load(ORDERS_KEY, []);
    return (Array.isArray(placed) ? placed : []).concat(sampleOrders);
  }

  function placeOrder(items) {
    var placed = load(ORDERS_KEY, []);
    if (!Array.isArray(placed)) placed = [];
    var number = 'FW-' + (1043 + placed.length);
    placed.unshift({ number: number, date: new Date().toISOString().slice(0, 10), status: 'Processing', items: items });
    save(ORDERS_KEY, placed);
    return number;
  }

  function orderTotal(order) {
    return order.items.reduce(function (sum, item) { return sum + item.qty * item.price; }, 0);
  }

  // ---- the app's services, with web fallbacks ---------------------------------------------

  function share(content) {
    if (shell && shell.share({ text: content.text, url: content.url })) return;
    if (navigator.share) {
      navigator.share({ title: content.title, text: content.text, url: content.url }).catch(function () {});
      return;
    }
    if (navigator.clipboard && window.isSecureContext) {
      navigator.clipboard.writeText(content.url).then(function () {
        toast('Link copied');
      }, function () {
        toast(content.url);
      });
      return;
    }
    toast(content.url);
  }

  function pushState() {
    return load(PUSH_KEY, null);
  }

  // Asks for notifications and reports what came of it: inside the app, a push token means
  // this device can be reached; in a browser, the Notification permission.
  function enableNotifications() {
    if (shell) {
      if (!shell.requestNotifications()) return Promise.resolve('unavailable');
      return shell.getPushToken({ timeout: 8000 }).then(function () {
        save(PUSH_KEY, 'on');
        return 'on';
      }, function () {
        save(PUSH_KEY, 'asked');
        return 'asked';
      });
    }
    if (!('Notification' in window)) return Promise.resolve('unavailable');
    return Promise.resolve(Notification.requestPermission()).then(function (permission) {
      var state = permission === 'granted' ? 'on' : permission === 'denied' ? 'off' : 'asked';
      save(PUSH_KEY, state);
      return state;
    }, function () {
      return 'unavailable';
    });
  }

  function account() {
    return load(ACCOUNT_KEY, null);
  }

  // A stable customer id derived from the e-mail address (FNV-1a), as a real shop's would be.
  function customerId(email) {
    var hash = 0x811c9dc5;
    var text = email.trim().toLowerCase();
    for (var i = 0; i < text.length; i++) {
      hash ^= text.charCodeAt(i);
      hash = Math.imul(hash, 0x01000193) >>> 0;
    }
    return 'cust-' + ('0000000' + hash.toString(16)).slice(-8);
  }

  function signIn(name, email, interests) {
    var user = { id: customerId(email), email: email.trim(), name: name.trim(), tags: ['customer'].concat(interests) };
    save(ACCOUNT_KEY, user);
    if (shell) {
      shell.setIdentity({ id: user.id, email: user.email, name: user.name });
      shell.setTags(user.tags);
    }
    return user;
  }

  function signOut() {
    save(ACCOUNT_KEY, null);
    if (shell) shell.logout();
  }

  // ---- page chrome ------------------------------------------------------------------------

  var tabs = [
    { key: 'home', label: 'Home', href: '/' },
    { key: 'shop', label: 'Shop', href: '/shop/' },
    { key: 'orders', label: 'Orders', href: '/orders/' },
    { key: 'account', label: 'Account', href: '/account/' }
  ];

  function renderChrome() {
    var page = document.body.getAttribute('data-page');
    var nav = document.querySelector('.webnav');
    if (nav) {
      nav.innerHTML = tabs.map(function (tab) {
        return '<a href="' + tab.href + '"' + (tab.key === page ? ' aria-current="page"' : '') + '>' +
          icon(tab.key) + '<span>' + tab.label + '</span></a>';
      }).join('');
    }
    document.querySelectorAll('[data-icon]').forEach(function (node) {
      node.insertAdjacentHTML('afterbegin', icon(node.getAttribute('data-icon')));
    });
    updateCartBadge();
  }

  if (shell) {
    // The app asks for the top when its tab is tapped again.
    shell.onScrollToTop(function () {
      window.scrollTo({ top: 0, behavior: 'smooth' });
    });
  }

  window.Fernwood = {
    shell: shell,
    icon: icon,
    escapeHtml: escapeHtml,
    money: money,
    toast: toast,
    products: products,
    cart: cart,
    addToCart: addToCart,
    clearCart: clearCart,
    orders: orders,
    placeOrder: placeOrder,
    orderTotal: orderTotal,
    share: share,
    pushState: pushState,
    enableNotifications: enableNotifications,
    account: account,
    signIn: signIn,
    signOut: signOut
  };

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', renderChrome);
  else renderChrome();
})();
