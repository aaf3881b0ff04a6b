/*
 * Tavrin location bridge.
 *
 * Injected unchanged at document start in the top frame of every page, after the page bridge.
 * On the app's own site (window.TavrinNative exists) navigator.geolocation answers through the
 * app, which owns the location permission; on any other page geolocation is left untouched.
 * See README.md next to this file.
 *
 * Plain ES2017, no dependencies.
 */
(function () {
  'use strict';

  if (!window.TavrinNative) return;
  if (window.__tavrinLocationBridgeLoaded) return;
  try {
    Object.defineProperty(window, '__tavrinLocationBridgeLoaded', { value: true });
  } catch (error) {
    return;
  }

  // The app fails every request it has not answered within 15 s; shorter page timeouts are
  // enforced here.
  var APP_TIMEOUT_MS = 15000;
  var PERMISSION_DENIED = 1;
  var POSITION_UNAVAILABLE = 2;
  var TIMEOUT = 3;

  var nextId = 1;
  // Request id -> { watch, success, error, timer } for requests the app may still answer.
  var requests = new Map();
  // Watch id handed to the page -> id from the browser's own geolocation (see fallback below).
  var browserWatches = new Map();

  function reportError(error) {
    try {
      if (typeof window.reportError === 'function') window.reportError(error);
      else if (window.console && typeof window.console.error === 'function') window.console.error(error);
    } catch (ignored) {
      // Nowhere left to report it.
    }
  }

  function send(type, payload) {
    try {
      var native = window.TavrinNative;
      if (!native || typeof native.postMessage !== 'function') return false;
      native.postMessage(JSON.stringify({ version: 1, type: type, payload: payload }));
      return true;
    } catch (error) {
      return false;
    }
  }

  // A throwing callback is reported like any uncaught error and does not stop later replies.
  function invoke(callback, value) {
    if (typeof callback !== 'function') return;
    try {
      callback.call(undefined, value);
    } catch (error) {
      reportError(error);
    }
  }

  function positionError(code, message) {
    return Object.freeze({
      code: code,
      message: message,
      PERMISSION_DENIED: PERMISSION_DENIED,
      POSITION_UNAVAILABLE: POSITION_UNAVAILABLE,
      TIMEOUT: TIMEOUT
    });
  }

  function finiteOrNull(value) {
    return typeof value === 'number' && isFinite(value) ? value : null;
  }

  function position(result) {
    var coords = result.coords;
    if (!coords || typeof coords !== 'object') return null;
    var latitude = finiteOrNull(coords.latitude);
    var longitude = finiteOrNull(coords.longitude);
    var accuracy = finiteOrNull(coords.accuracy);
    if (latitude === null || longitude === null || accuracy === null) return null;
    var timestamp = finiteOrNull(result.timestamp);
    return Object.freeze({
      coords: Object.freeze({
        latitude: latitude,
        longitude: longitude,
        accuracy: accuracy,
        altitude: finiteOrNull(coords.altitude),
        altitudeAccuracy: finiteOrNull(coords.altitudeAccuracy),
        heading: finiteOrNull(coords.heading),
        speed: finiteOrNull(coords.speed)
      }),
      // Whole milliseconds since 1970, as browsers report it.
      timestamp: timestamp === null ? Date.now() : Math.round(timestamp)
    });
  }

  function forget(id) {
    var request = requests.get(id);
    if (!request) return null;
    requests.delete(id);
    if (request.timer !== null) clearTimeout(request.timer);
    return request;
  }

  function answer(id, result) {
    var request = requests.get(id);
    if (!request) return;
    var found = result && typeof result === 'object' && !result.error ? position(result) : null;
    if (found) {
      if (request.watch) {
        // The page's timeout covers the first answer only.
        if (request.timer !== null) clearTimeout(request.timer);
        request.timer = null;
      } else {
        forget(id);
      }
      invoke(request.success, found);
      return;
    }
    // The app forgets a request once it has reported an error, watches included.
    forget(id);
    var failure = result && typeof result === 'object' && result.error ? result.error : null;
    var code = failure && (failure.code === PERMISSION_DENIED || failure.code === POSITION_UNAVAILABLE ||
                           failure.code === TIMEOUT) ? failure.code : POSITION_UNAVAILABLE;
    var message = failure && typeof failure.message === 'string' ? failure.message
                                                                 : 'Location could not be determined.';
    invoke(request.error, positionError(code, message));
  }

  function pageTimeout(options) {
    if (!options || options.timeout === undefined) return Infinity;
    var timeout = Number(options.timeout);
    if (timeout !== timeout) return Infinity;
    return Math.max(0, timeout);
  }

  // options.maximumAge and options.enableHighAccuracy are accepted and ignored: the app never
  // serves cached positions older than it allows and picks the accuracy itself.
  function request(success, error, options, watch) {
    var timeout = pageTimeout(options);
    var id = nextId++;
    var entry = { watch: watch, success: success, error: error, timer: null };
    requests.set(id, entry);
    if (!send('location', { id: id, watch: watch })) {
      setTimeout(function () {
        if (forget(id)) invoke(error, positionError(POSITION_UNAVAILABLE, 'Location is unavailable.'));
      }, 0);
      return id;
    }
    if (timeout < APP_TIMEOUT_MS) {
      entry.timer = setTimeout(function () {
        entry.timer = null;
        if (!forget(id)) return;
        send('clearLocation', { id: id });
        invoke(error, positionError(TIMEOUT, 'Location request timed out.'));
      }, timeout);
    }
    return id;
  }

  function requireCallback(success, method) {
    if (typeof success !== 'function') {
      throw new TypeError('geolocation.' + method + ' needs a success callback function.');
    }
  }

  var geolocation = null;
  try {
    geolocation = window.navigator ? window.navigator.geolocation || null : null;
  } catch (error) {
    geolocation = null;
  }

  // The browser's own methods, used when the bridge has gone away since load.
  var browser = {};
  ['getCurrentPosition', 'watchPosition', 'clearWatch'].forEach(function (name) {
    try {
      if (geolocation && typeof geolocation[name] === 'function') {
        browser[name] = geolocation[name].bind(geolocation);
      }
    } catch (error) {
      // Left without a fallback.
    }
  });

  var methods = {
    getCurrentPosition: function (success, error, options) {
      requireCallback(success, 'getCurrentPosition');
      if (!window.TavrinNative && browser.getCurrentPosition) {
        browser.getCurrentPosition(success, error, options);
        return;
      }
      request(success, error, options, false);
    },
    watchPosition: function (success, error, options) {
      requireCallback(success, 'watchPosition');
      if (!window.TavrinNative && browser.watchPosition) {
        var id = nextId++;
        browserWatches.set(id, browser.watchPosition(success, error, options));
        return id;
      }
      return request(success, error, options, true);
    },
    clearWatch: function (id) {
      var key = Number(id);
      if (browserWatches.has(key)) {
        var browserId = browserWatches.get(key);
        browserWatches.delete(key);
        if (browser.clearWatch) browser.clearWatch(browserId);
        return;
      }
      var entry = requests.get(key);
      if (!entry || !entry.watch) return;
      forget(key);
      send('clearLocation', { id: key });
    }
  };

  function defineMethods(target) {
    var names = Object.keys(methods);
    names.forEach(function (name) {
      try {
        Object.defineProperty(target, name, {
          value: methods[name], writable: true, configurable: true, enumerable: true
        });
      } catch (error) {
        try {
          target[name] = methods[name];
        } catch (ignored) {
          // Checked below.
        }
      }
    });
    return names.every(function (name) {
      try {
        return target[name] === methods[name];
      } catch (error) {
        return false;
      }
    });
  }

  // Prefer patching the page's own Geolocation object so references to it keep working; if it
  // cannot be changed, or the page has none, navigator.geolocation becomes a replacement object.
  function install() {
    if (geolocation && defineMethods(geolocation)) return true;
    var replacement = {};
    defineMethods(replacement);
    try {
      Object.defineProperty(window.navigator, 'geolocation', {
        configurable: true, enumerable: true, get: function () { return replacement; }
      });
      return window.navigator.geolocation === replacement;
    } catch (error) {
      return false;
    }
  }

  if (!install()) return;

  var previousReply = typeof window.__tavrinLocationReply === 'function' ? window.__tavrinLocationReply : null;

  // Called by the app with the id of a request and its result.
  window.__tavrinLocationReply = function (id, result) {
    try {
      answer(Number(id), result);
    } catch (error) {
      reportError(error);
    }
    if (previousReply) {
      try {
        previousReply.apply(this, arguments);
      } catch (error) {
        reportError(error);
      }
    }
  };
})();
