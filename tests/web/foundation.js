'use strict';
// Script lists of the page foundation, in the order the feedback page loads them.
const UTILS = 'js/modules/utils/utils.js';
const DOM_UTILS = 'js/modules/utils/dom-utils.js';
const STATUS_UTILS = 'js/modules/utils/status-utils.js';
const TIME_UTILS = 'js/modules/utils/time-utils.js';
const MESSAGE_CODES = 'js/modules/constants/message-codes.js';
const LOGGER = 'js/modules/logger.js';
const I18N = 'js/i18n.js';
const WEBSOCKET_MANAGER = 'js/modules/websocket-manager.js';
const CONNECTION_MONITOR = 'js/modules/connection-monitor.js';
const TAB_MANAGER = 'js/modules/tab-manager.js';

module.exports = {
  UTILS,
  DOM_UTILS,
  STATUS_UTILS,
  TIME_UTILS,
  MESSAGE_CODES,
  LOGGER,
  I18N,
  WEBSOCKET_MANAGER,
  CONNECTION_MONITOR,
  TAB_MANAGER,
  ALL: [UTILS, DOM_UTILS, STATUS_UTILS, TIME_UTILS, MESSAGE_CODES, LOGGER, I18N, WEBSOCKET_MANAGER, CONNECTION_MONITOR, TAB_MANAGER],
};
