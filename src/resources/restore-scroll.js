// Puts a page back where the user left it: called with the horizontal and vertical offset once
// the page is ready. The page's own scroll container (data-app-scroll-root) takes the offset when
// it has one, the document otherwise.
(function (x, y) {
  var root = document.querySelector('[data-app-scroll-root]') || document.scrollingElement;
  if (root) root.scrollTo(x, y);
})
