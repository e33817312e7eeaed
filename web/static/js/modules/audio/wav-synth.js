/*
 * Built-in notification sounds: short sine tones written as 16-bit mono PCM
 * WAV files, synthesised in the page so no sound file has to be shipped.
 * Published as Quillmere.WavSynth.
 */
(function (global) {
  'use strict';

  const Quillmere = (global.Quillmere = global.Quillmere || {});

  const SAMPLE_RATE = 44100;
  const HEADER_BYTES = 44;
  const BYTES_PER_SAMPLE = 2;

  /** The WAV file bytes of a tone that fades linearly to half its amplitude. */
  function toneWav(frequency, duration, amplitude) {
    const samples = Math.floor(SAMPLE_RATE * duration);
    const dataBytes = samples * BYTES_PER_SAMPLE;
    const buffer = new ArrayBuffer(HEADER_BYTES + dataBytes);
    const view = new DataView(buffer);
    const ascii = (offset, text) => {
      for (let i = 0; i < text.length; i += 1) view.setUint8(offset + i, text.charCodeAt(i));
    };

    ascii(0, 'RIFF');
    view.setUint32(4, HEADER_BYTES - 8 + dataBytes, true);
    ascii(8, 'WAVE');
    ascii(12, 'fmt ');
    view.setUint32(16, 16, true); // size of the fmt chunk
    view.setUint16(20, 1, true); // PCM
    view.setUint16(22, 1, true); // mono
    view.setUint32(24, SAMPLE_RATE, true);
    view.setUint32(28, SAMPLE_RATE * BYTES_PER_SAMPLE, true); // byte rate
    view.setUint16(32, BYTES_PER_SAMPLE, true); // block align
    view.setUint16(34, 16, true); // bits per sample
    ascii(36, 'data');
    view.setUint32(40, dataBytes, true);

    for (let i = 0; i < samples; i += 1) {
      const t = i / SAMPLE_RATE;
      const fade = Math.max(0, 1 - (0.5 * t) / duration);
      const value = Math.sin(2 * Math.PI * frequency * t) * amplitude * fade;
      const sample = Math.max(-32768, Math.min(32767, Math.floor(value * 32767)));
      view.setInt16(HEADER_BYTES + i * BYTES_PER_SAMPLE, sample, true);
    }
    return new Uint8Array(buffer);
  }

  /** Standard base64 of a byte array (chunked so large files do not overflow the call stack). */
  function toBase64(bytes) {
    const CHUNK = 0x8000;
    let binary = '';
    for (let i = 0; i < bytes.length; i += CHUNK) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK));
    }
    return global.btoa(binary);
  }

  Quillmere.WavSynth = { SAMPLE_RATE, toneWav, toBase64 };
})(typeof window !== 'undefined' ? window : globalThis);
