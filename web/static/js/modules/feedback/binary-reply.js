/*
 * Replies whose images travel as bytes. When the server says it takes them
 * (`binary_images` in `connection_established`), the reply goes out as a
 * `submit_feedback_binary` text frame naming the images, followed by one
 * binary frame per image, in order:
 *
 *   4 bytes   length N of the part header, big-endian
 *   N bytes   part header, JSON: {"reply_id": "...", "index": 0}
 *   the rest  the image file's bytes, as chosen, dropped or pasted
 *
 * The files are never read into the page's memory: each frame is a Blob made
 * of the header and the File itself. The reply is kept until the server
 * acknowledges or refuses it; when the connection is lost on the way, the
 * whole reply goes out again on the next connection (the server keeps no half
 * replies and acknowledges a reply it already has without delivering it twice).
 * Otherwise the documented `submit_feedback` with base64 images is sent.
 *
 * Also a part of the feedback page's controller: app.js mixes the methods
 * below into Quillmere.FeedbackApp.prototype.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});

  function newReplyId() {
    const crypto = global.crypto;
    if (crypto && typeof crypto.randomUUID === 'function') {
      return crypto.randomUUID();
    }
    return Date.now().toString(36) + '-' + Math.random().toString(36).slice(2, 12);
  }

  function carriesFiles(images) {
    return images.every((image) => image && typeof global.Blob === 'function' && image.file instanceof global.Blob);
  }

  function announcement(replyId, data) {
    return {
      type: 'submit_feedback_binary',
      reply_id: replyId,
      session_id: data.session_id,
      feedback: data.feedback,
      images: data.images.map((image) => ({
        name: image.name,
        size: image.file.size,
        type: image.type,
        timestamp: image.timestamp,
      })),
      settings: data.settings,
    };
  }

  function partFrame(replyId, index, file) {
    const header = new TextEncoder().encode(JSON.stringify({ reply_id: replyId, index }));
    const length = new Uint8Array(4);
    new DataView(length.buffer).setUint32(0, header.length);
    return new global.Blob([length, header, file]);
  }

  Quillmere.BinaryReply = { newReplyId, carriesFiles, announcement, partFrame };

  function binaryReplyMethods() {
    const methods = {};

    // Sends the reply by the best way the server takes; true when it went out.
    methods.sendReply = function (data) {
      const manager = this.webSocketManager;
      const images = data.images || [];
      if (images.length === 0 || !manager.acceptsBinaryImages || !carriesFiles(images)) {
        return manager.send({
          type: 'submit_feedback',
          session_id: data.session_id,
          feedback: data.feedback,
          images: data.images,
          settings: data.settings,
        });
      }
      const reply = {
        id: newReplyId(),
        data: { session_id: data.session_id, feedback: data.feedback, images, settings: data.settings },
      };
      return this.transmitReply(reply);
    };

    // Once announced, the reply is on its way: parts that cannot go out now (the
    // connection was lost) go out with the whole reply on the next connection.
    methods.transmitReply = function (reply) {
      const manager = this.webSocketManager;
      if (!manager.send(announcement(reply.id, reply.data))) {
        return false;
      }
      this.outgoingReply = reply;
      reply.data.images.every((image, index) => manager.sendBinary(partFrame(reply.id, index, image.file)));
      return true;
    };

    // A new connection: a reply that was on its way when the last one was lost goes out again.
    methods.resendOutgoingReply = function () {
      const reply = this.outgoingReply;
      if (!reply) {
        return;
      }
      console.log('📤 sending again the reply that was on its way when the connection was lost');
      if (!this.transmitReply(reply)) {
        console.warn('⚠️ the reply could not be sent again yet; it is kept for the next connection');
      }
    };

    // The server acknowledged or refused the reply: nothing is left to resend.
    methods.settleOutgoingReply = function (message) {
      if (!this.outgoingReply || !message) {
        return;
      }
      const params = message.params || {};
      const aboutReply = message.type === 'feedback_received' || params.reply_id === this.outgoingReply.id ||
        /^session\./.test(String(message.messageCode || ''));
      if (aboutReply) {
        this.outgoingReply = null;
      }
    };

    return methods;
  }

  (Quillmere.feedbackAppParts = Quillmere.feedbackAppParts || []).push(binaryReplyMethods);
})(typeof window !== 'undefined' ? window : globalThis);
