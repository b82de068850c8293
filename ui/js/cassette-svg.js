// Cassette drawing shared by the deck, the mini player and the tapes library.
(function () {
  'use strict';
  const RULER_TICKS = [8, 21, 34, 47, 60];

  // The reel window in the middle of a cassette: two tape packs, two hub rims
  // (class cass-reel, so the deck can pause, speed up or reverse them) and the
  // ruler moulded in the glass. The containing band sets --tape1/2, --hub1, --gear.
  function cassetteTapeWindowHTML() {
    const ticks = RULER_TICKS.map((x) => `<i class="cass-tick" style="left:${x}px"></i>`).join('');
    return '<div class="cass-window">' +
      '<i class="tape-roll tape-roll-l"></i><i class="tape-roll tape-roll-r"></i>' +
      '<i class="cass-rim cass-rim-l cass-reel"></i><i class="cass-rim cass-rim-r cass-reel"></i>' +
      '<i class="cass-ruler"></i>' + ticks + '</div>';
  }

  window.cassetteTapeWindowHTML = cassetteTapeWindowHTML;
})();
