// Reads a text file with the promise form of the file-system module and
// prints its size, its number of lines and its first line.
//
//   fesk examples/read_file.js [file]      (this file when none is given)

const fs = require('fs');

const path = process.argv[2] ?? __filename;
fs.promises.readFile(path, 'utf8').then((text) => {
  const lines = text.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  const lineWord = lines.length === 1 ? 'line' : 'lines';
  console.log(`${path}: ${text.length} characters, ${lines.length} ${lineWord}`);
  console.log(`first line: ${lines[0]}`);
}, (error) => {
  console.error(`cannot read ${path}: ${error.message}`);
  process.exitCode = 1;
});
