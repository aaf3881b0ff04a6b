// Home: the store finder ("Use my location"), the notification opt-in and featured products.
(function () {
  'use strict';
  var F = window.Fernwood;

  var stores = [
    { name: 'Fernwood Harbor Street', city: 'Seattle', latitude: 47.6062, longitude: -122.3321 },
    { name: 'Fernwood Pearl District', city: 'Portland', latitude: 45.5231, longitude: -122.6765 },
    { name: 'Fernwood Mission', city: 'San Francisco', latitude: 37.7599, longitude: -122.4148 },
    { name: 'Fernwood Canal Side', city: 'Amsterdam', latitude: 52.3728, longitude: 4.8936 }
  ];

  function kilometres(a, b) {
    var rad = Math.PI / 180;
    var dLat = (b.latitude - a.latitude) * rad;
    var dLon = (b.longitude - a.longitude) * rad;
    var h = Math.sin(dLat / 2) * Math.sin(dLat / 2) +
      Math.cos(a.latitude * rad) * Math.cos(b.latitude * rad) * Math.sin(dLon / 2) * Math.sin(dLon / 2);
    return 6371 * 2 * Math.atan2(Math.sqrt(h), Math.sqrt(1 - h));
  }

  var locate = document.getElementById('locate');
  var storeResult = document.getElementById('store-result');
  locate.addEventListener('click', function () {
    if (!navigator.geolocation) {
      storeResult.textContent = 'This browser cannot tell where you are.';
      return;
    }
    locate.disabled = true;
    storeResult.textContent = 'Finding you…';
    navigator.geolocation.getCurrentPosition(function (position) {
      locate.disabled = false;
      var here = position.coords;
      var nearest = stores.map(function (store) {
        return { store: store, distance: kilometres(here, store) };
      }).sort(function (a, b) { return a.distance - b.distance; })[0];
      storeResult.textContent = 'Closest to you: ' + nearest.store.name + ', ' + nearest.store.city +
        ' (' + Math.round(nearest.distance) + ' km).';
    }, function (error) {
      locate.disabled = false;
      var reasons = {
        1: 'Location access is off for this shop. You can allow it in your settings.',
        2: 'Your position could not be found right now.',
        3: 'Finding your position took too long. Try again.'
      };
      storeResult.textContent = reasons[error && error.code] || reasons[2];
    }, { timeout: 10000 });
  });

  var notifyButton = document.getElementById('notify-button');
  var notifyState = document.getElementById('notify-state');
  var texts = {
    on: 'You will hear about your orders on this device.',
    off: 'Notifications are blocked for this shop.',
    asked: 'Notifications were requested; this device has no push service yet.',
    unavailable: 'This browser cannot show notifications.'
  };
  function showNotify(state) {
    if (!state) return;
    notifyState.textContent = texts[state] || texts.asked;
    notifyButton.hidden = state === 'on';
  }
  showNotify(F.pushState());
  notifyButton.addEventListener('click', function () {
    notifyButton.disabled = true;
    F.enableNotifications().then(function (state) {
      notifyButton.disabled = false;
      showNotify(state);
    });
  });

  var featured = document.getElementById('featured');
  F.products().then(function (items) {
    featured.innerHTML = items.slice(0, 2).map(function (p) {
      return '<a class="product" href="/shop/?c=' + encodeURIComponent(p.category) + '" style="text-decoration:none;color:inherit">' +
        '<img class="art" src="' + F.escapeHtml(p.art) + '" alt="">' +
        '<span class="body"><span class="name">' + F.escapeHtml(p.name) + '</span>' +
        '<span class="price">' + F.money(p.price) + '</span></span></a>';
    }).join('');
  }, function () {
    featured.innerHTML = '<p class="muted">The catalogue is not available right now.</p>';
  });
})();
