// Reads a text file with the promise form of the file-system module and
// prints its size, its number of lines and its first line.
//
//   fesk examples/read_file.js [file]      (this file when none is given)

const fs = require('fs');

async function readText(path) {
  const file = await fs.promises.open(path, 'r');
  try {
    const { size } = await file.stat();
    const bytes = new Uint8Array(size);
    let done = 0;
    while (done < size) {
      const { bytesRead } = await file.read(bytes, done, size - done, done);
      if (bytesRead === 0) break;  // the file became shorter meanwhile
      done += bytesRead;
    }
    return new TextDecoder().decode(bytes.subarray(0, done));
  } finally {
    await file.close();
  }
}

const path = process.argv[2] ?? __filename;
readText(path).then((text) => {
  const lines = text.split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  const lineWord = lines.length === 1 ? 'line' : 'lines';
  console.log(`${path}: ${text.length} characters, ${lines.length} ${lineWord}`);
  console.log(`first line: ${lines[0]}`);
}, (error) => {
  console.error(`cannot read ${path}: ${error.message}`);
  process.exitCode = 1;
});
