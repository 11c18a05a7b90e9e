'use strict';

// The values of fesk's options as the environment sees them, from the
// options binding (which answers only after the bootstrap). The description
// of every option is read once, when first asked for; a single value is read
// on its own, which costs far less than describing them all.

const { describeOptions, optionValue } = internalBinding('options');

let described;

function getOptions() {
  if (described === undefined) described = describeOptions();
  return described;
}

// The value of the option `name` ("--eval"); undefined for an unknown name.
function getOptionValue(name) {
  if (described !== undefined) {
    const info = described.options.get(name);
    return info === undefined ? undefined : info.value;
  }
  return optionValue(`${name}`);
}

module.exports = { getOptions, getOptionValue };
