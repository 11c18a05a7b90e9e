// -p prints the completion value as console.log shows it: strings as they
// are, other values inspected.
// @no-script
// @args -p "[1, 'two', { three: [3] }, null]"
// @stdout [ 1, 'two', { three: [ 3 ] }, null ]
