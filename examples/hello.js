// The smallest fesk program.
console.log('Hello from fesk!');
