'use strict';
// The addon's exports object itself: the eight functions in their fixed order.
module.exports = require('./built').loadAddon();
