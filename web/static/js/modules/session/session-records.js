/*
 * The rules of session records, kept apart from the store so they are plain
 * functions of data: the user message record for a privacy level, merging
 * user messages, a record's age for retention, today's statistics, and the
 * export files (their objects and their names).
 *
 * Published as Quillmere.Session.Records.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});
  const Session = (Quillmere.Session = Quillmere.Session || {});

  // The sessions the server keeps in the stored history (kHistoryKept in server/limits.hpp).
  const HISTORY_LIMIT = 10;
  const DEFAULT_RETENTION_HOURS = 72;
  const LONGEST_COUNTED_DURATION = 86400;
  const EXPORTED_KEYS = [
    'session_id', 'created_at', 'completed_at', 'duration', 'status', 'project_directory', 'ai_summary', 'saved_at',
  ];

  function now() {
    const time = Quillmere.Utils && Quillmere.Utils.Time;
    return time ? time.getCurrentTimestamp() : Math.floor(Date.now() / 1000);
  }

  function isSet(value) {
    return value !== undefined && value !== null && value !== '' && value !== 0;
  }

  // Whether the user's replies are recorded at all, from the settings store (or without one).
  function recordingEnabled(settingsManager) {
    if (!settingsManager) {
      return true;
    }
    return settingsManager.get('userMessageRecordingEnabled') !== false &&
      privacyLevel(settingsManager) !== 'disabled';
  }

  function privacyLevel(settingsManager) {
    return settingsManager ? settingsManager.get('userMessagePrivacyLevel') || 'full' : 'full';
  }

  // One submitted reply as the history keeps it: the text and image descriptions
  // at `full`, only counts at `basic`, nothing more at any other level.
  function buildUserMessage(content, images, submissionMethod, level, timestamp) {
    const text = typeof content === 'string' ? content : '';
    const list = Array.isArray(images) ? images : [];
    const message = {
      timestamp,
      submission_method: submissionMethod || 'manual',
      type: 'feedback',
    };
    if (level === 'full') {
      message.content = text;
      message.images = list.map((image) => ({
        name: (image && image.name) || 'unknown',
        size: (image && image.size) || 0,
        type: (image && image.type) || 'unknown',
      }));
    } else if (level === 'basic') {
      message.content_length = text.length;
      message.image_count = list.length;
      message.has_content = text.trim().length > 0;
    }
    return message;
  }

  // Existing messages first, then each incoming one whose timestamp is new,
  // ordered by timestamp (the sort is stable, so equal times keep their order).
  function mergeUserMessages(existing, incoming) {
    const result = Array.isArray(existing) ? existing.slice() : [];
    const seen = new Set(result.map((message) => message && message.timestamp));
    (Array.isArray(incoming) ? incoming : []).forEach((message) => {
      const timestamp = message && message.timestamp;
      if (!seen.has(timestamp)) {
        seen.add(timestamp);
        result.push(message);
      }
    });
    return result.sort((a, b) => ((a && a.timestamp) || 0) - ((b && b.timestamp) || 0));
  }

  // Seconds since the record was last saved (else completed, else created).
  function recordAge(record, at) {
    const time = Quillmere.Utils && Quillmere.Utils.Time;
    const first = [record.saved_at, record.completed_at, record.created_at].find(isSet);
    const seconds = first && time ? time.normalizeTimestamp(first) || 0 : first || 0;
    return at - seconds;
  }

  function retentionSeconds(settingsManager) {
    const hours = Number(settingsManager.get('sessionHistoryRetentionHours'));
    return (hours > 0 ? hours : DEFAULT_RETENTION_HOURS) * 3600;
  }

  function computeStats(history, todayStart) {
    const today = history.filter((record) => isSet(record.created_at) && record.created_at >= todayStart);
    const durations = today
      .map((record) => record.duration)
      .filter((duration) => typeof duration === 'number' && duration > 0 && duration < LONGEST_COUNTED_DURATION);
    const total = durations.reduce((sum, duration) => sum + duration, 0);
    return {
      todayCount: today.length,
      averageDuration: durations.length ? Math.round(total / durations.length) : 0,
    };
  }

  // A session as the export file holds it: fixed key order, missing keys left out.
  function exportedSession(record, includeMessages) {
    const source = Object.assign({}, record, { ai_summary: isSet(record.summary) ? record.summary : record.ai_summary });
    const out = {};
    EXPORTED_KEYS.forEach((key) => {
      if (source[key] !== undefined && source[key] !== null) {
        out[key] = source[key];
      }
    });
    if (includeMessages && Array.isArray(record.user_messages)) {
      out.user_messages = record.user_messages;
      out.user_message_count = record.user_messages.length;
    }
    return out;
  }

  function exportDate(moment) {
    return moment.toISOString().slice(0, 10);
  }

  function historyExport(history, includeMessages, moment) {
    return {
      exportedAt: moment.toISOString(),
      sessionCount: history.length,
      sessions: history.map((record) => exportedSession(record, includeMessages)),
    };
  }

  function singleExport(record, includeMessages, moment) {
    return { exportedAt: moment.toISOString(), session: exportedSession(record, includeMessages) };
  }

  function historyFileName(moment) {
    return 'session-history-' + exportDate(moment) + '.json';
  }

  function sessionFileName(sessionId, moment) {
    return 'session-' + String(sessionId).slice(0, 8) + '-' + exportDate(moment) + '.json';
  }

  // Hands a JSON file to the web view's download handling.
  function downloadJson(object, fileName) {
    try {
      const text = JSON.stringify(object, null, 2);
      const blob = new global.Blob([text], { type: 'application/json' });
      const url = global.URL.createObjectURL(blob);
      const link = global.document.createElement('a');
      link.href = url;
      link.download = fileName;
      global.document.body.appendChild(link);
      link.click();
      link.remove();
      global.URL.revokeObjectURL(url);
    } catch (error) {
      console.error('❌ writing the export file ' + fileName + ' failed:', error);
    }
    return fileName;
  }

  Session.Records = {
    HISTORY_LIMIT,
    now,
    isSet,
    recordingEnabled,
    privacyLevel,
    buildUserMessage,
    mergeUserMessages,
    recordAge,
    retentionSeconds,
    computeStats,
    exportedSession,
    historyExport,
    singleExport,
    historyFileName,
    sessionFileName,
    downloadJson,
  };
})(typeof window !== 'undefined' ? window : globalThis);
