// Reports the top frame's own navigations before the engine decides them: runs in the app's
// isolated script world, top frame only, at document start, and is called with the name of the
// message handler to report to. Each report is {url, anyQuery}: the target address, and whether
// the engine may see it with another query (a GET form adds its fields).
//
// Only the top frame's own navigations are reported: a link or form aimed at a frame by name (or
// at a new window) is not one.
(function (handlerName) {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[handlerName];
  if (!channel || window !== window.top) return;
  function targetsThisFrame(target) {
    if (!target) {
      var base = document.querySelector('base[target]');
      target = base ? base.target : '';
    }
    target = String(target).toLowerCase();
    return target === '' || target === '_self' || target === '_top' || target === '_parent';
  }
  function report(url, anyQuery) {
    try { channel.postMessage({ url: String(url), anyQuery: anyQuery }); } catch (e) {}
  }
  window.addEventListener('click', function (event) {
    var path = event.composedPath ? event.composedPath() : [event.target];
    for (var i = 0; i < path.length; ++i) {
      var node = path[i];
      if (!node || (node.localName !== 'a' && node.localName !== 'area')) continue;
      if (typeof node.href !== 'string' || !node.hasAttribute('href')) continue;
      if (targetsThisFrame(node.target)) report(node.href, false);
      return;
    }
  }, true);
  // A submission by the user or by requestSubmit() names its submitter in the submit event;
  // form.submit() fires none. Every submission that goes ahead builds its fields with a formdata
  // event, which the page's own new FormData(form) also fires.
  var submitter = null;
  window.addEventListener('submit', function (event) {
    submitter = event.submitter || null;
  }, true);
  window.addEventListener('formdata', function (event) {
    var form = event.target;
    var by = submitter && submitter.form === form ? submitter : null;
    submitter = null;
    if (!form || form.localName !== 'form') return;
    function choose(attribute, own, property) {
      return by && by.hasAttribute(attribute) ? by[property] : own;
    }
    var method = String(choose('formmethod', form.method, 'formMethod')).toLowerCase();
    if (method === 'dialog') return;
    if (!targetsThisFrame(choose('formtarget', form.target, 'formTarget'))) return;
    report(choose('formaction', form.action, 'formAction'), method !== 'post');
  }, true);
  // Engines with the Navigation API report every navigation of the top frame, scripted ones
  // included, with its destination.
  if (window.navigation && window.navigation.addEventListener) {
    window.navigation.addEventListener('navigate', function (event) {
      if (!event.hashChange && event.destination) report(event.destination.url, false);
    });
  }
})
