'use strict';

// What the terminal streams share with the console: the colour depth the
// environment allows, and window-size changes: one watcher of SIGWINCH,
// made when the first stream asks and kept from holding the process alive,
// tells every live stream to read its size again.
//
// The colour depth: NO_COLOR (set and not empty) and TERM=dumb mean none;
// FORCE_COLOR wins over both; then COLORTERM and TERM say how many.

const { GuardedSet, RegExpPrototypeTest } = intrinsics;

// The colour depth in bits that `env` asks for or allows.
function getColorDepth(env = process.env) {
  const force = env.FORCE_COLOR;
  if (force !== undefined) {
    if (force === '' || force === '1' || force === 'true') return 4;
    if (force === '2') return 8;
    if (force === '3') return 24;
    return 1;
  }
  const noColor = env.NO_COLOR;
  if (noColor !== undefined && noColor !== '') return 1;
  const term = env.TERM;
  if (term === undefined || term === 'dumb') return 1;
  const colorTerm = env.COLORTERM;
  if (colorTerm === 'truecolor' || colorTerm === '24bit') return 24;
  if (RegExpPrototypeTest(/-256(colou?r)?$/i, term)) return 8;
  return 4;
}

const streams = new GuardedSet();
let watcher = null;

function onResize() {
  for (const stream of streams) {
    if (stream.destroyed) streams.delete(stream);
    else stream._refreshSize();
  }
}

function watchResize(stream) {
  streams.add(stream);
  stream.once('close', () => streams.delete(stream));
  if (watcher !== null) return;
  const { Signal } = internalBinding('signal_wrap');
  const { SIGWINCH } = internalBinding('constants').os.signals;
  watcher = new Signal();
  watcher.onsignal = onResize;
  watcher.unref();
  watcher.start(SIGWINCH);
}

module.exports = { getColorDepth, watchResize };
