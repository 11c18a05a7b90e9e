// The file-reading example reads the file it is given.
// @no-script
// @args {test}/../examples/read_file.js {dir}/fixtures/answer.json
// @stdout {dir}/fixtures/answer.json: 17 characters, 1 line
// @stdout first line: { "answer": 42 }
