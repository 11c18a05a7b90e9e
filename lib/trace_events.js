'use strict';

// The trace_events module: createTracing({ categories }) gives a Tracing
// object whose enable() and disable() switch its categories on and off as
// a group (categories that other Tracing objects or --trace-categories
// enabled stay on); getEnabledCategories() says which categories record
// now, comma-separated, or undefined. Events go to the trace file named by
// --trace-file-pattern, made when the first category is enabled. Only the
// main thread may change tracing: workers do not get this module.

const { ArrayIsArray, ArrayPrototypeJoin, ArrayPrototypePush } = intrinsics;
const { ERR_INVALID_ARG_TYPE, ERR_TRACE_EVENTS_CATEGORY_REQUIRED } = require('internal/errors').codes;
const { validateObject } = require('internal/validators');
const { TraceCategoryGroup, listEnabledCategories } = internalBinding('trace_events');

class Tracing {
  #group;
  #categories;
  #enabled = false;

  constructor(categories) {
    this.#group = new TraceCategoryGroup(categories);
    this.#categories = categories;
  }

  enable() {
    if (this.#enabled) return;
    this.#group.activate();
    this.#enabled = true;
  }

  disable() {
    if (!this.#enabled) return;
    this.#group.deactivate();
    this.#enabled = false;
  }

  get enabled() {
    return this.#enabled;
  }

  get categories() {
    return ArrayPrototypeJoin(this.#categories, ',');
  }
}

function createTracing(options) {
  validateObject(options, 'options');
  const list = options.categories;
  if (!ArrayIsArray(list)) {
    throw new ERR_INVALID_ARG_TYPE('options.categories', 'string[]', list);
  }
  const categories = [];
  const length = list.length;
  for (let i = 0; i < length; i++) {
    const category = list[i];
    if (typeof category !== 'string') {
      throw new ERR_INVALID_ARG_TYPE(`options.categories[${i}]`, 'string', category);
    }
    ArrayPrototypePush(categories, category);
  }
  if (categories.length === 0) throw new ERR_TRACE_EVENTS_CATEGORY_REQUIRED();
  return new Tracing(categories);
}

function getEnabledCategories() {
  return listEnabledCategories();
}

module.exports = { createTracing, getEnabledCategories };
