// The start of every page in the app's web view: runs in the page's world, top frame only, at
// document start, and is called with the site's origin, whether app mode is on, the app's
// version and whether the user has an identity. On the site's own origin it gives the page the
// app's details and TavrinNative, then runs the page bridge, which the app puts in place of the
// marker comment below; elsewhere it does nothing.
(function (origin, appMode, version, hasIdentity) {
  if (window.top !== window || location.origin !== origin) return;
  window.TavrinNative = {
    postMessage: function (value) { window.webkit.messageHandlers.TavrinWeb.postMessage(value); },
  };
  window.__tavrinAppMode = appMode;
  window.__tavrinVersion = version;
  window.__tavrinHasIdentity = hasIdentity;
  /* tavrinweb-bridge.js */
})
