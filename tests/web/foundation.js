'use strict';
// Script lists of the page foundation, in the order the feedback page loads them.
const UTILS = 'js/modules/utils/utils.js';
const DOM_UTILS = 'js/modules/utils/dom-utils.js';
const STATUS_UTILS = 'js/modules/utils/status-utils.js';
const TIME_UTILS = 'js/modules/utils/time-utils.js';
const MESSAGE_CODES = 'js/modules/constants/message-codes.js';
const LOGGER = 'js/modules/logger.js';
const I18N = 'js/i18n.js';
const EARLY_SOCKET = 'js/modules/channel/early-socket.js';
const WEBSOCKET_MANAGER = 'js/modules/channel/websocket-manager.js';
const CONNECTION_MONITOR = 'js/modules/channel/connection-monitor.js';
const TAB_MANAGER = 'js/modules/channel/tab-manager.js';

module.exports = {
  UTILS,
  DOM_UTILS,
  STATUS_UTILS,
  TIME_UTILS,
  MESSAGE_CODES,
  LOGGER,
  I18N,
  EARLY_SOCKET,
  WEBSOCKET_MANAGER,
  CONNECTION_MONITOR,
  TAB_MANAGER,
  ALL: [UTILS, DOM_UTILS, STATUS_UTILS, TIME_UTILS, MESSAGE_CODES, LOGGER, I18N, EARLY_SOCKET, WEBSOCKET_MANAGER, CONNECTION_MONITOR, TAB_MANAGER],
};
