/*
 * The Markdown texts that the session panel copies: the current session with
 * its replies, and the user's replies alone. Plain functions of a record.
 *
 * Published as Quillmere.Session.CopyText.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});
  const Session = (Quillmere.Session = Quillmere.Session || {});

  const PLAUSIBLE_SECONDS = 1000000000;
  const MILLISECONDS = 1e12;

  function orNA(value) {
    return value === undefined || value === null || value === '' ? 'N/A' : String(value);
  }

  // A message time in the zh-CN locale: seconds or milliseconds, or the
  // present moment when the record has none that makes sense.
  function messageTime(timestamp) {
    let date;
    if (!timestamp || timestamp < PLAUSIBLE_SECONDS) {
      date = new Date();
    } else if (timestamp > MILLISECONDS) {
      date = new Date(timestamp);
    } else {
      date = new Date(timestamp * 1000);
    }
    return date.toLocaleString('zh-CN');
  }

  // The lines describing one user message record, as far as its privacy level kept it.
  function messageLines(message) {
    const lines = ['**时间**: ' + messageTime(message.timestamp)];
    if (message.submission_method) {
      lines.push('**提交方式**: ' + (message.submission_method === 'auto' ? '自动提交' : '手动提交'));
    }
    if (Object.prototype.hasOwnProperty.call(message, 'content')) {
      lines.push('**内容**: ' + (message.content == null ? '' : message.content));
      if (Array.isArray(message.images) && message.images.length > 0) {
        lines.push('**图片数量**: ' + message.images.length);
      }
    } else if (Object.prototype.hasOwnProperty.call(message, 'content_length')) {
      lines.push('**内容长度**: ' + message.content_length + ' 字符');
      lines.push('**图片数量**: ' + (message.image_count || 0));
      lines.push('**有内容**: ' + (message.has_content ? '是' : '否'));
    } else if (Object.prototype.hasOwnProperty.call(message, 'privacy_note')) {
      lines.push('**内容**: [内容记录已停用 - 隐私设置]');
    } else {
      lines.push('**原始数据**: ' + JSON.stringify(message, null, 2));
    }
    return lines;
  }

  function sessionMarkdown(record) {
    const lines = [
      '# Quillmere - 当前会话内容',
      '',
      '**会话ID**: ' + orNA(record.session_id),
      '**项目目录**: ' + orNA(record.project_directory),
      '**摘要**: ' + orNA(record.summary),
      '**状态**: ' + orNA(record.status),
      '**创建时间**: ' + orNA(record.created_at),
      '**更新时间**: ' + orNA(record.updated_at),
      '',
    ];
    const messages = Array.isArray(record.user_messages) ? record.user_messages : [];
    if (messages.length > 0) {
      lines.push('## 用户消息');
      messages.forEach((message, index) => {
        lines.push('### 消息 ' + (index + 1));
        lines.push(messageLines(message || {}).join('\n'));
        lines.push('');
      });
    }
    const responses = Array.isArray(record.ai_responses) ? record.ai_responses : [];
    if (responses.length > 0) {
      lines.push('## AI 响应');
      responses.forEach((entry, index) => {
        lines.push('### 响应 ' + (index + 1));
        lines.push(typeof entry === 'string' ? entry : JSON.stringify(entry));
        lines.push('');
      });
    }
    return lines.join('\n');
  }

  function userMessagesMarkdown(messages) {
    const lines = ['# Quillmere - 用户发送内容', ''];
    messages.forEach((message, index) => {
      lines.push('## 消息 ' + (index + 1));
      messageLines(message || {}).forEach((line) => lines.push(line));
      lines.push('');
    });
    return lines.join('\n');
  }

  Session.CopyText = { sessionMarkdown, userMessagesMarkdown, messageTime };
})(typeof window !== 'undefined' ? window : globalThis);
