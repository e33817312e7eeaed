/**
 * Standard message codes of the page (each code is a translation key), the four
 * message severities and builders of message objects. Published as Quillmere.Constants.
 */
(function () {
  'use strict';

  const Quillmere = (window.Quillmere = window.Quillmere || {});
  const Constants = (Quillmere.Constants = Quillmere.Constants || {});

  function freezeDeep(table) {
    Object.keys(table).forEach(function (key) {
      if (table[key] && typeof table[key] === 'object') freezeDeep(table[key]);
    });
    return Object.freeze(table);
  }

  const MessageCodes = freezeDeep({
    SYSTEM: {
      CONNECTION_ESTABLISHED: 'system.connectionEstablished',
      CONNECTION_LOST: 'system.connectionLost',
      CONNECTION_RECONNECTING: 'system.connectionReconnecting',
      CONNECTION_RECONNECTED: 'system.connectionReconnected',
      CONNECTION_FAILED: 'system.connectionFailed',
      WEBSOCKET_ERROR: 'system.websocketError'
    },
    SESSION: {
      NO_ACTIVE_SESSION: 'session.noActiveSession',
      SESSION_CREATED: 'session.created',
      SESSION_UPDATED: 'session.updated',
      SESSION_EXPIRED: 'session.expired',
      SESSION_TIMEOUT: 'session.timeout',
      SESSION_CLEANED: 'session.cleaned',
      FEEDBACK_SUBMITTED: 'session.feedbackSubmitted',
      USER_MESSAGE_RECORDED: 'session.userMessageRecorded',
      HISTORY_SAVED: 'session.historySaved',
      HISTORY_LOADED: 'session.historyLoaded',
      MANUAL_CLEANUP: 'session.manualCleanup',
      ERROR_CLEANUP: 'session.errorCleanup'
    },
    SETTINGS: {
      SAVED: 'settings.saved',
      LOADED: 'settings.loaded',
      CLEARED: 'settings.cleared',
      SAVE_FAILED: 'settings.saveFailed',
      LOAD_FAILED: 'settings.loadFailed',
      CLEAR_FAILED: 'settings.clearFailed',
      INVALID_VALUE: 'settings.invalidValue',
      LOG_LEVEL_UPDATED: 'settings.logLevelUpdated',
      INVALID_LOG_LEVEL: 'settings.invalidLogLevel'
    },
    NOTIFICATION: {
      AUTOPLAY_BLOCKED: 'notification.autoplayBlocked',
      PERMISSION_DENIED: 'notification.permissionDenied',
      PERMISSION_GRANTED: 'notification.permissionGranted',
      TEST_SENT: 'notification.testSent',
      SOUND_ENABLED: 'notification.soundEnabled',
      SOUND_DISABLED: 'notification.soundDisabled'
    },
    FILE: {
      UPLOAD_SUCCESS: 'file.uploadSuccess',
      UPLOAD_FAILED: 'file.uploadFailed',
      SIZE_TOO_LARGE: 'file.sizeTooLarge',
      TYPE_NOT_SUPPORTED: 'file.typeNotSupported',
      PROCESSING: 'file.processing',
      REMOVED: 'file.removed'
    },
    PROMPT: {
      SAVED: 'prompt.saved',
      DELETED: 'prompt.deleted',
      APPLIED: 'prompt.applied',
      IMPORT_SUCCESS: 'prompt.importSuccess',
      IMPORT_FAILED: 'prompt.importFailed',
      EXPORT_SUCCESS: 'prompt.exportSuccess',
      VALIDATION_FAILED: 'prompt.validationFailed'
    },
    ERROR: {
      GENERIC: 'error.generic',
      NETWORK: 'error.network',
      SERVER: 'error.server',
      TIMEOUT: 'error.timeout',
      INVALID_INPUT: 'error.invalidInput',
      OPERATION_FAILED: 'error.operationFailed'
    },
    COMMAND: {
      EXECUTING: 'commandStatus.executing',
      COMPLETED: 'commandStatus.completed',
      FAILED: 'commandStatus.failed',
      OUTPUT_RECEIVED: 'commandStatus.outputReceived',
      INVALID_COMMAND: 'commandStatus.invalid',
      ERROR: 'commandStatus.error'
    }
  });

  const MessageSeverity = Object.freeze({
    INFO: 'info',
    SUCCESS: 'success',
    WARNING: 'warning',
    ERROR: 'error'
  });

  function createMessage(code, params, severity) {
    return {
      type: 'notification',
      code: code,
      params: params || {},
      severity: severity || MessageSeverity.INFO,
      timestamp: Date.now()
    };
  }

  Constants.MessageCodes = MessageCodes;
  Constants.MessageSeverity = MessageSeverity;
  Constants.createMessage = createMessage;
  Constants.createSuccessMessage = function (code, params) {
    return createMessage(code, params, MessageSeverity.SUCCESS);
  };
  Constants.createErrorMessage = function (code, params) {
    return createMessage(code, params, MessageSeverity.ERROR);
  };
  Constants.createWarningMessage = function (code, params) {
    return createMessage(code, params, MessageSeverity.WARNING);
  };
})();
