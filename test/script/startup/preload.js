// --preload loads modules before the main script, relative to the working
// directory.
// @args --preload ./fixtures/module.cjs -r ./fixtures/folder
// @stdout module loaded
// @stdout index
// @stdout main
console.log('main');
