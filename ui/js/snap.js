// Window snapping between the deck and its panel windows. Without the shell
// there are no windows to snap, so the module does nothing.
(function () {
  'use strict';
  const S = window.__SPINDREL__;
  if (!S) return;
})();
