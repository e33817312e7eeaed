/**
 * Time helpers of the page: timestamp normalisation (a value above 10^12 is read
 * as milliseconds), formatting, durations, relative and elapsed times, and the
 * countdown objects that drive auto-submit.
 * Published as Quillmere.TimeUtils and Quillmere.Utils.Time (the same object).
 */
(function () {
  'use strict';

  var Quillmere = (window.Quillmere = window.Quillmere || {});
  Quillmere.Utils = Quillmere.Utils || {};

  var MS_THRESHOLD = 1e12;
  var MAX_TIMESTAMP = 4102444800; // 2100-01-01T00:00:00Z
  var TIME_UNIT_FALLBACKS = {
    seconds: '秒',
    minutes: '分鐘',
    hours: '小時',
    days: '天',
    ago: '前',
    justNow: '剛剛',
    about: '約'
  };

  function translator() {
    var manager = window.i18nManager;
    return manager && typeof manager.t === 'function' ? manager : null;
  }

  function toSeconds(timestamp) {
    return timestamp > MS_THRESHOLD ? timestamp / 1000 : timestamp;
  }

  function pad2(n) {
    var text = String(n);
    return text.length < 2 ? '0' + text : text;
  }

  function minutesSeconds(totalSeconds) {
    var whole = Math.floor(totalSeconds);
    return pad2(Math.floor(whole / 60)) + ':' + pad2(whole % 60);
  }

  var TimeUtils = {
    TIME_UNIT_FALLBACKS: TIME_UNIT_FALLBACKS,

    formatTimestamp: function (timestamp, options) {
      if (!timestamp) return '未知';
      try {
        var date = new Date(toSeconds(timestamp) * 1000);
        if (isNaN(date.getTime())) return '無效時間';
        var format = options && options.format;
        if (format === 'time') return date.toLocaleTimeString();
        if (format === 'date') return date.toLocaleDateString();
        if (format === 'iso') return date.toISOString();
        return (
          date.getFullYear() + '/' + pad2(date.getMonth() + 1) + '/' + pad2(date.getDate()) + ' ' +
          pad2(date.getHours()) + ':' + pad2(date.getMinutes()) + ':' + pad2(date.getSeconds())
        );
      } catch (error) {
        console.warn('⚠️ 時間格式化失敗:', error);
        return '格式錯誤';
      }
    },

    getTimeUnitText: function (unit) {
      var i18n = translator();
      if (i18n) return i18n.t('timeUnits.' + unit, unit);
      return Object.prototype.hasOwnProperty.call(TIME_UNIT_FALLBACKS, unit) ? TIME_UNIT_FALLBACKS[unit] : unit;
    },

    formatDuration: function (seconds) {
      if (!seconds || seconds < 0) return '0' + this.getTimeUnitText('seconds');
      var hours = Math.floor(seconds / 3600);
      var minutes = Math.floor((seconds % 3600) / 60);
      var secs = Math.floor(seconds % 60);
      if (hours > 0) {
        return hours + this.getTimeUnitText('hours') + (minutes > 0 ? minutes + this.getTimeUnitText('minutes') : '');
      }
      if (minutes > 0) {
        return minutes + this.getTimeUnitText('minutes') + (secs > 0 ? secs + this.getTimeUnitText('seconds') : '');
      }
      return secs + this.getTimeUnitText('seconds');
    },

    formatRelativeTime: function (timestamp) {
      if (!timestamp) return '未知';
      try {
        var diff = Date.now() / 1000 - toSeconds(timestamp);
        if (isNaN(diff)) throw new Error('無效的時間戳: ' + timestamp);
        if (diff < 60) return this.getTimeUnitText('justNow');
        var ago = this.getTimeUnitText('ago');
        if (diff < 3600) return Math.floor(diff / 60) + this.getTimeUnitText('minutes') + ago;
        if (diff < 86400) return Math.floor(diff / 3600) + this.getTimeUnitText('hours') + ago;
        return Math.floor(diff / 86400) + this.getTimeUnitText('days') + ago;
      } catch (error) {
        console.warn('⚠️ 相對時間計算失敗:', error);
        return '計算錯誤';
      }
    },

    calculateElapsedTime: function (start) {
      if (!start) return 0;
      return Math.max(0, Date.now() / 1000 - toSeconds(start));
    },

    formatElapsedTime: function (start) {
      return minutesSeconds(this.calculateElapsedTime(start));
    },

    getCurrentTimestamp: function () {
      return Math.floor(Date.now() / 1000);
    },

    getCurrentTimestampMs: function () {
      return Date.now();
    },

    isValidTimestamp: function (timestamp) {
      if (!timestamp || typeof timestamp !== 'number' || isNaN(timestamp)) return false;
      var seconds = toSeconds(timestamp);
      return seconds >= 0 && seconds <= MAX_TIMESTAMP;
    },

    normalizeTimestamp: function (timestamp) {
      return this.isValidTimestamp(timestamp) ? toSeconds(timestamp) : null;
    },

    createCountdown: function (endSeconds, callback, options) {
      var interval = (options && options.interval) || 1000;
      var timer = setInterval(function () {
        var remaining = endSeconds - Date.now() / 1000;
        if (remaining <= 0) {
          clearInterval(timer);
          callback(0, true);
        } else {
          callback(remaining, false);
        }
      }, interval);
      return timer;
    },

    formatCountdown: function (remaining) {
      if (!(remaining > 0)) return '00:00';
      return minutesSeconds(remaining);
    },

    getTodayStartTimestamp: function () {
      var midnight = new Date();
      midnight.setHours(0, 0, 0, 0);
      return Math.floor(midnight.getTime() / 1000);
    },

    // The beats are counted from the clock, not from the timer's firings: a web
    // view throttles the timers of a hidden page (chromium fires a 1 s interval
    // once a minute after five hidden minutes), and each late firing then counts
    // every beat that has passed. Beats that pass while paused are skipped, so a
    // pause still holds the time.
    createAutoSubmitCountdown: function (timeoutSeconds, onTick, onComplete, options) {
      var interval = (options && options.interval) || 1000;
      var tick = typeof onTick === 'function' ? onTick : function () {};
      var complete = typeof onComplete === 'function' ? onComplete : function () {};
      var remaining = timeoutSeconds;
      var timer = null;
      var paused = false;
      var completed = false;
      var nextBeatAt = 0;

      function stopTimer() {
        if (timer !== null) {
          clearInterval(timer);
          timer = null;
        }
      }

      // Counts the beats due by now; they count down unless `skip` (paused).
      function catchUp(skip) {
        if (timer === null || completed) return;
        var now = Date.now();
        var due = 0;
        while (now >= nextBeatAt) {
          due += 1;
          nextBeatAt += interval;
        }
        if (due === 0 || skip) return;
        remaining = Math.max(0, remaining - due);
        tick(remaining, false);
        if (remaining <= 0) {
          completed = true;
          stopTimer();
          complete();
        }
      }

      var countdown = {
        start: function () {
          if (timer !== null || completed) return undefined;
          nextBeatAt = Date.now() + interval;
          timer = setInterval(function () {
            catchUp(paused);
          }, interval);
          tick(remaining, false);
          return countdown;
        },
        // Brings the count up to date, e.g. when a hidden page becomes visible.
        sync: function () {
          catchUp(paused);
          return countdown;
        },
        pause: function () {
          if (!paused) catchUp(false);
          paused = true;
          return countdown;
        },
        resume: function () {
          if (paused) catchUp(true);
          paused = false;
          return countdown;
        },
        stop: function () {
          stopTimer();
          completed = true;
          return countdown;
        },
        reset: function (newTimeoutSeconds) {
          countdown.stop();
          remaining = newTimeoutSeconds || timeoutSeconds;
          paused = false;
          completed = false;
          return countdown;
        },
        getRemainingTime: function () {
          return remaining;
        },
        isPaused: function () {
          return paused;
        },
        isCompleted: function () {
          return completed;
        },
        isRunning: function () {
          return timer !== null && !paused && !completed;
        }
      };
      return countdown;
    },

    formatAutoSubmitCountdown: function (remaining) {
      if (!(remaining > 0)) return '00:00';
      var whole = Math.floor(remaining);
      var hours = Math.floor(whole / 3600);
      if (hours > 0) return pad2(hours) + ':' + pad2(Math.floor((whole % 3600) / 60)) + ':' + pad2(whole % 60);
      return minutesSeconds(whole);
    },

    isToday: function (timestamp) {
      if (!this.isValidTimestamp(timestamp)) return false;
      var seconds = toSeconds(timestamp);
      var start = this.getTodayStartTimestamp();
      return seconds >= start && seconds < start + 86400;
    },

    simpleHash: function (text) {
      var hash = 0;
      var str = String(text);
      for (var i = 0; i < str.length; i += 1) {
        hash = ((hash << 5) - hash + str.charCodeAt(i)) | 0;
      }
      return Math.abs(hash);
    },

    estimateSessionDuration: function (session) {
      var minutes = 2;
      var summary = session && session.summary;
      if (typeof summary === 'string' && summary.length > 100) minutes += Math.floor(summary.length / 50);
      if (session && session.session_id) minutes += (this.simpleHash(session.session_id) % 5) + 1;
      minutes = Math.min(15, Math.max(1, minutes));
      return this.getTimeUnitText('about') + ' ' + minutes + ' ' + this.getTimeUnitText('minutes');
    }
  };

  Quillmere.TimeUtils = TimeUtils;
  Quillmere.Utils.Time = TimeUtils;
})();
