'use strict';

// The values of fesk's options as the environment sees them, read once from
// the options binding (which answers only after the bootstrap).

const { describeOptions } = internalBinding('options');

let described;

function getOptions() {
  if (described === undefined) described = describeOptions();
  return described;
}

// The value of the option `name` ("--eval"); undefined for an unknown name.
function getOptionValue(name) {
  const info = getOptions().options.get(name);
  return info === undefined ? undefined : info.value;
}

module.exports = { getOptions, getOptionValue };
