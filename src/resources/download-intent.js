// Reports the address of every clicked link with a download attribute, before its navigation
// starts: runs in the app's isolated script world, top frame only, at document start, and is
// called with the name of the message handler to report to.
(function (handlerName) {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[handlerName];
  if (!channel) return;
  window.addEventListener('click', function (event) {
    var target = event.target;
    var link = target && target.closest ? target.closest('a[download]') : null;
    if (link && link.href) channel.postMessage(String(link.href));
  }, true);
})
