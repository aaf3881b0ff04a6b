/*
 * Tavrin page bridge, the website's half.
 *
 * The app injects this text at document start in the top frame, inside a function that has
 * already defined window.TavrinNative, __tavrinAppMode, __tavrinVersion and
 * __tavrinHasIdentity. It reports readiness, route changes and scrolling to the app by itself
 * and gives the site a small API, window.TavrinShell. See README.md next to this file.
 *
 * Plain ES2017, no dependencies. Nothing here may throw into the page.
 */
(function () {
  'use strict';

  var native = window.TavrinNative;
  if (!native || typeof native.postMessage !== 'function') return;
  // Injected twice (or copied into the page as well): the first copy owns everything.
  if (window.__tavrinBridgeLoaded) return;
  try {
    Object.defineProperty(window, '__tavrinBridgeLoaded', { value: true });
  } catch (error) {
    return;
  }

  var MAX_MESSAGE_BYTES = 16384;
  // At most one scroll report per interval; the trailing report carries the final position.
  var SCROLL_INTERVAL_MS = 100;
  var SCROLL_ROOT_ATTRIBUTE = 'data-app-scroll-root';
  var BEFORE_NAVIGATE_EVENT = 'tavrin:beforeNavigate';
  var SCROLL_TO_TOP_EVENT = 'tavrin:scrollToTop';

  function reportError(error) {
    try {
      if (typeof window.reportError === 'function') window.reportError(error);
      else if (window.console && typeof window.console.error === 'function') window.console.error(error);
    } catch (ignored) {
      // Nowhere left to report it.
    }
  }

  // Bytes of text as UTF-8; a surrogate pair is one 4-byte character.
  function utf8Length(text) {
    var bytes = 0;
    for (var i = 0; i < text.length; i++) {
      var unit = text.charCodeAt(i);
      if (unit < 0x80) {
        bytes += 1;
      } else if (unit < 0x800) {
        bytes += 2;
      } else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length &&
                 text.charCodeAt(i + 1) >= 0xdc00 && text.charCodeAt(i + 1) <= 0xdfff) {
        bytes += 4;
        i++;
      } else {
        bytes += 3;
      }
    }
    return bytes;
  }

  function fitsLimit(text) {
    // Every UTF-16 unit takes at least one byte and at most three.
    if (text.length > MAX_MESSAGE_BYTES) return false;
    return text.length * 3 <= MAX_MESSAGE_BYTES || utf8Length(text) <= MAX_MESSAGE_BYTES;
  }

  // Returns whether the message went out. The app rejects anything larger than the limit,
  // so such a message is dropped here instead of failing later.
  function send(type, payload) {
    try {
      var text = JSON.stringify({ version: 1, type: type, payload: payload || {} });
      if (typeof text !== 'string' || !fitsLimit(text)) return false;
      native.postMessage(text);
      return true;
    } catch (error) {
      return false;
    }
  }

  function addListener(target, type, listener, options) {
    try {
      target.addEventListener(type, listener, options);
    } catch (error) {
      reportError(error);
    }
  }

  // ---- ready ------------------------------------------------------------------------------

  var readySent = false;
  var readyHeld = false;

  function sendReady() {
    if (!readySent) readySent = send('ready');
    return readySent;
  }

  function readyIsManual() {
    if (readyHeld) return true;
    try {
      var meta = document.querySelector('meta[name="tavrin-ready"]');
      var content = meta ? meta.getAttribute('content') : null;
      return typeof content === 'string' && content.trim().toLowerCase() === 'manual';
    } catch (error) {
      return false;
    }
  }

  // ---- routes -----------------------------------------------------------------------------

  function currentUrl() {
    try {
      return String(window.location.href);
    } catch (error) {
      return '';
    }
  }

  var lastUrl = currentUrl();

  function noteRoute() {
    var url = currentUrl();
    if (!url || url === lastUrl) return;
    lastUrl = url;
    send('routeChanged', { url: url });
  }

  function wrapHistory(name) {
    try {
      var history = window.history;
      var original = history && history[name];
      if (typeof original !== 'function') return;
      history[name] = function () {
        // The page's own errors (e.g. a cross-origin address) reach the page unchanged.
        var result = original.apply(this, arguments);
        noteRoute();
        return result;
      };
    } catch (error) {
      reportError(error);
    }
  }

  // ---- scrolling --------------------------------------------------------------------------

  var scrollRootElement = null;

  // Looked up lazily: single-page apps often render their scroll container after load.
  function scrollRoot() {
    try {
      if (scrollRootElement && scrollRootElement.isConnected !== false &&
          scrollRootElement.hasAttribute(SCROLL_ROOT_ATTRIBUTE)) {
        return scrollRootElement;
      }
      scrollRootElement = document.querySelector('[' + SCROLL_ROOT_ATTRIBUTE + ']');
      return scrollRootElement;
    } catch (error) {
      return null;
    }
  }

  function scrollOffset() {
    var root = scrollRoot();
    if (root) return { x: root.scrollLeft, y: root.scrollTop };
    if (typeof window.scrollY === 'number') return { x: window.scrollX, y: window.scrollY };
    var element = document.scrollingElement || document.documentElement;
    return element ? { x: element.scrollLeft, y: element.scrollTop } : { x: 0, y: 0 };
  }

  // Whole pixels, never negative: rubber-band overscroll reports negative offsets.
  function cleanOffset(value) {
    var rounded = Math.round(Number(value));
    return isFinite(rounded) && rounded > 0 ? rounded : 0;
  }

  var lastX = null;
  var lastY = null;
  var lastAtTop = null;

  function reportScroll() {
    try {
      var offset = scrollOffset();
      var x = cleanOffset(offset.x);
      var y = cleanOffset(offset.y);
      var atTop = y === 0;
      if (atTop !== lastAtTop) {
        lastAtTop = atTop;
        send('scrollState', { atTop: atTop });
      }
      if (x !== lastX || y !== lastY) {
        lastX = x;
        lastY = y;
        send('scrollPosition', { x: x, y: y });
      }
    } catch (error) {
      reportError(error);
    }
  }

  function isScrollAreaEvent(target) {
    if (!target || target === window || target === document) return true;
    if (target === document.documentElement || target === document.body ||
        target === document.scrollingElement) {
      return true;
    }
    return typeof target.hasAttribute === 'function' && target.hasAttribute(SCROLL_ROOT_ATTRIBUTE);
  }

  var scrollTimer = null;
  var scrollPending = false;

  function scrollIntervalEnded() {
    scrollTimer = null;
    if (!scrollPending) return;
    scrollPending = false;
    reportScroll();
    scrollTimer = setTimeout(scrollIntervalEnded, SCROLL_INTERVAL_MS);
  }

  // ---- back-forward cache restore ----------------------------------------------------------

  // The engine puts a cached page's scroll offset back only after pageshow, so the offset read
  // at pageshow is usually 0. The report waits until the offset has stayed the same for
  // RESTORE_STABLE_FRAMES frames, or the first scroll event, or RESTORE_LIMIT_MS at the latest.
  var RESTORE_STABLE_FRAMES = 2;
  var RESTORE_LIMIT_MS = 500;
  var restoreCheck = null;

  function nextFrame(callback) {
    try {
      if (typeof window.requestAnimationFrame === 'function') {
        window.requestAnimationFrame(callback);
        return;
      }
    } catch (error) {
      // Fall back to a timer of about one frame.
    }
    setTimeout(callback, 16);
  }

  function offsetKey() {
    var offset = scrollOffset();
    return cleanOffset(offset.x) + ',' + cleanOffset(offset.y);
  }

  function endRestoreCheck() {
    if (!restoreCheck) return false;
    clearTimeout(restoreCheck.timer);
    restoreCheck = null;
    return true;
  }

  function awaitRestoredScroll() {
    endRestoreCheck();
    var check = { timer: null, last: offsetKey(), stableFrames: 0 };
    restoreCheck = check;
    function finish() {
      if (restoreCheck !== check) return;
      endRestoreCheck();
      reportScroll();
    }
    function onFrame() {
      try {
        if (restoreCheck !== check) return;
        var key = offsetKey();
        if (key !== check.last) {
          check.last = key;
          check.stableFrames = 0;
        } else if (++check.stableFrames >= RESTORE_STABLE_FRAMES) {
          finish();
          return;
        }
        nextFrame(onFrame);
      } catch (error) {
        reportError(error);
      }
    }
    check.timer = setTimeout(finish, RESTORE_LIMIT_MS);
    nextFrame(onFrame);
  }

  function onScroll(event) {
    try {
      if (!isScrollAreaEvent(event && event.target)) return;
      // Scrolling after a restore is the restored offset (or the user's): it is reported now.
      endRestoreCheck();
      if (scrollTimer !== null) {
        scrollPending = true;
        return;
      }
      reportScroll();
      scrollTimer = setTimeout(scrollIntervalEnded, SCROLL_INTERVAL_MS);
    } catch (error) {
      reportError(error);
    }
  }

  // ---- push token -------------------------------------------------------------------------

  var tokenWaiters = [];
  var siteTokenHandler = null;
  var deliveringToken = false;

  function removeWaiter(waiter) {
    var index = tokenWaiters.indexOf(waiter);
    if (index >= 0) tokenWaiters.splice(index, 1);
    if (waiter.timer !== null) clearTimeout(waiter.timer);
  }

  // The app delivers a token through window.__tavrinTokenReply(token): the waiting promises
  // are resolved here first, then the site's handler is looked up and called. The handler is
  // looked up at reply time because a global function declaration in a later script replaces
  // whatever this bridge put under onSaaS_FCMToken with a non-configurable data property.
  function tokenReply(token) {
    // A site handler that saved and calls "the previous handler" calls back into this one.
    if (deliveringToken) return;
    deliveringToken = true;
    try {
      var waiters = tokenWaiters;
      tokenWaiters = [];
      waiters.forEach(function (waiter) {
        if (waiter.timer !== null) clearTimeout(waiter.timer);
        try {
          waiter.resolve(token);
        } catch (error) {
          reportError(error);
        }
      });
      var handler = null;
      try {
        handler = window.onSaaS_FCMToken;
      } catch (error) {
        reportError(error);
      }
      if (handler === tokenReply) handler = siteTokenHandler;
      if (typeof handler === 'function') {
        try {
          handler.apply(window, arguments);
        } catch (error) {
          reportError(error);
        }
      }
    } finally {
      deliveringToken = false;
    }
  }

  // While no global function declaration has replaced it, onSaaS_FCMToken reads as the reply
  // function and keeps what the site assigns, so that a site handler which wraps "the previous
  // handler" still works.
  function installTokenHook() {
    try {
      var current = window.onSaaS_FCMToken;
      if (current === tokenReply) return;
      if (typeof current === 'function') siteTokenHandler = current;
      try {
        Object.defineProperty(window, 'onSaaS_FCMToken', {
          configurable: true,
          enumerable: true,
          get: function () { return tokenReply; },
          set: function (value) {
            if (value !== tokenReply) siteTokenHandler = value;
          }
        });
      } catch (error) {
        // Already declared by the site: the reply path finds the site's function by itself.
      }
    } catch (error) {
      reportError(error);
    }
  }

  function getPushToken(options) {
    return new Promise(function (resolve, reject) {
      installTokenHook();
      var waiter = { resolve: resolve, timer: null };
      var timeout = typeof options === 'number' ? options : options ? Number(options.timeout) : NaN;
      if (isFinite(timeout) && timeout >= 0) {
        waiter.timer = setTimeout(function () {
          waiter.timer = null;
          removeWaiter(waiter);
          var error = new Error('No push token arrived within ' + timeout + ' ms.');
          error.name = 'TimeoutError';
          reject(error);
        }, timeout);
      }
      tokenWaiters.push(waiter);
      if (!send('fcmToken')) {
        removeWaiter(waiter);
        reject(new Error('The push token request could not be sent.'));
      }
    });
  }

  // ---- API --------------------------------------------------------------------------------

  function textOf(value) {
    if (typeof value === 'string') return value;
    return value === undefined || value === null ? '' : String(value);
  }

  function addressOf(value) {
    if (typeof value === 'string') return value;
    if (value && typeof value.href === 'string') return value.href;
    return '';
  }

  // API calls never throw; a failed call returns fallback.
  function guarded(fallback, body) {
    return function () {
      try {
        return body.apply(this, arguments);
      } catch (error) {
        reportError(error);
        return fallback;
      }
    };
  }

  function subscribe(type, handler, invoke) {
    if (typeof handler !== 'function') return function () {};
    var listener = function (event) {
      try {
        invoke(handler, event);
      } catch (error) {
        reportError(error);
      }
    };
    addListener(window, type, listener);
    return function () {
      try {
        window.removeEventListener(type, listener);
      } catch (error) {
        reportError(error);
      }
    };
  }

  var shell = {
    isApp: true,
    get appMode() { return window.__tavrinAppMode === true; },
    get version() {
      var version = window.__tavrinVersion;
      return typeof version === 'string' ? version : null;
    },

    ready: guarded(false, function () {
      return sendReady();
    }),
    holdReady: guarded(undefined, function () {
      readyHeld = true;
    }),

    share: guarded(false, function (content) {
      var text = typeof content === 'string' ? content : content ? textOf(content.text) : '';
      var url = content && typeof content === 'object' ? addressOf(content.url) : '';
      if (!text && !url) return false;
      var payload = { text: text };
      if (url) payload.url = url;
      return send('share', payload);
    }),
    navigate: guarded(false, function (path) {
      var address = addressOf(path);
      return address ? send('navigate', { path: address }) : false;
    }),
    requestNotifications: guarded(false, function () {
      return send('requestNotifications');
    }),
    setIdentity: guarded(false, function (identity) {
      if (!identity || typeof identity !== 'object') return false;
      return send('identity', {
        id: identity.id === undefined ? null : identity.id,
        email: textOf(identity.email),
        name: textOf(identity.name)
      });
    }),
    setTags: guarded(false, function (tags) {
      if (!Array.isArray(tags)) return false;
      return send('tags', { tags: tags.filter(function (tag) { return typeof tag === 'string'; }) });
    }),
    logout: guarded(false, function () {
      return send('logout');
    }),
    getPushToken: getPushToken,
    hasIdentity: function () {
      return window.__tavrinHasIdentity === true;
    },

    onBeforeNavigate: guarded(function () {}, function (handler) {
      return subscribe(BEFORE_NAVIGATE_EVENT, handler, function (handle, event) {
        var path = event && event.detail ? event.detail.path : undefined;
        if (handle.call(window, path, event) === true && event && typeof event.preventDefault === 'function') {
          event.preventDefault();
        }
      });
    }),
    onScrollToTop: guarded(function () {}, function (handler) {
      return subscribe(SCROLL_TO_TOP_EVENT, handler, function (handle, event) {
        handle.call(window, event);
      });
    })
  };

  // ---- start ------------------------------------------------------------------------------

  var loaded = false;

  function onLoaded() {
    if (loaded) return;
    loaded = true;
    try {
      if (!readyIsManual()) sendReady();
    } catch (error) {
      reportError(error);
    }
    reportScroll();
  }

  // A page restored from the back-forward cache is shown by a new navigation of the app,
  // which waits for "ready" again; the app has also forgotten its scroll state, which is
  // reported once the engine has restored the offset.
  function onPageShow(event) {
    try {
      if (!event || !event.persisted) return;
      if (readySent) {
        readySent = false;
        sendReady();
      }
      lastAtTop = null;
      lastX = null;
      lastY = null;
      awaitRestoredScroll();
    } catch (error) {
      reportError(error);
    }
  }

  wrapHistory('pushState');
  wrapHistory('replaceState');
  addListener(window, 'popstate', noteRoute);
  addListener(window, 'hashchange', noteRoute);
  // Element scroll events do not bubble; capturing on window sees the scroll root's as well.
  addListener(window, 'scroll', onScroll, { capture: true, passive: true });
  addListener(window, 'pageshow', onPageShow);
  installTokenHook();
  try {
    Object.defineProperty(window, '__tavrinTokenReply', { value: tokenReply });
  } catch (error) {
    reportError(error);
  }

  try {
    window.TavrinShell = shell;
  } catch (error) {
    reportError(error);
  }

  // "ready" goes out at DOMContentLoaded: the page is parsed and its deferred scripts have run,
  // without waiting for images and other slow subresources.
  try {
    if (document.readyState === 'loading') addListener(document, 'DOMContentLoaded', onLoaded);
    else setTimeout(onLoaded, 0);
  } catch (error) {
    reportError(error);
  }
})();
