// @env FESK_DEBUG_NATIVE=BUILTINS
// @stderr-match \A(?![\s\S]*(rejected|from source))[\s\S]*bootstrap/loader was accepted
// Every built-in that start-up compiles takes the code cache made at build
// time: none is rejected (made for other parameters) or compiled from source.
