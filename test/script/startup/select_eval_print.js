// -p runs the text and prints its value; require() reads relative to the
// working directory.
// @no-script
// @args -p "require('./fixtures/answer.json').answer * 2"
// @stdout 84
