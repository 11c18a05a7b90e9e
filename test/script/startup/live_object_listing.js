// With the SNAPSHOT debug category on, the binding objects still alive are
// listed once the loop has ended, before the exit event.
// @env FESK_DEBUG_NATIVE=snapshot
// @stdout-match \ALive native objects[^\n]*\n(#\d+ 0x[0-9a-f]+ \w+\n)+exit event\n\Z
// @stderr-match \ANative objects alive at the end of the event loop:\n
// @stderr-match \nLoaded internal bindings:\n(  \w+ \([^)\n]*\)\n)*  builtins \(
process.on('exit', () => console.log('exit event'));
