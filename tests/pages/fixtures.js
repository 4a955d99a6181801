'use strict';
// Sample records as the core sends them to the pages.

const LOGO = 'data:image/svg+xml,'
  + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 40">'
    + '<rect width="40" height="40" rx="8" fill="#2d6a4f"/><text x="20" y="27" font-size="18" '
    + 'text-anchor="middle" fill="#fff" font-family="sans-serif">KB</text></svg>');

const ORG = { code: 'KBC-2024', name: 'Koffiebar & Co', logo_url: LOGO, tune_url: null, version: 3 };

const ME = { id: 'u1', name: 'Mila Jansen', email: 'mila@koffiebar.nl', preference: 'Cappuccino', email_verified: true };

const LIVE = {
  connected: true, pending: false, unverified: false, org: ORG, me: ME,
  online: [], round: null, declined_round: null,
};

function snapshot(fields = {}, live = {}) {
  return {
    configured: true,
    server_url: 'https://tiffel.example.test',
    org_code: ORG.code,
    default_code: null,
    muted: false,
    volume: 0.8,
    autostart: true,
    version: '0.1.6',
    ...fields,
    live: { ...LIVE, ...live },
  };
}

function fresh(fields = {}) {
  return snapshot({ configured: false, org_code: null, autostart: false, ...fields },
    { connected: false, org: null, me: null });
}

// A short, valid WAV file (8 kHz, 8 bit, mono, 0.1 s of a quiet square wave).
function wavDataUrl() {
  const samples = 800;
  const buf = Buffer.alloc(44 + samples);
  buf.write('RIFF', 0);
  buf.writeUInt32LE(36 + samples, 4);
  buf.write('WAVEfmt ', 8);
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(8000, 24);
  buf.writeUInt32LE(8000, 28);
  buf.writeUInt16LE(1, 32);
  buf.writeUInt16LE(8, 34);
  buf.write('data', 36);
  buf.writeUInt32LE(samples, 40);
  for (let i = 0; i < samples; i++) buf[44 + i] = (i >> 4) & 1 ? 140 : 116;
  return `data:audio/wav;base64,${buf.toString('base64')}`;
}

module.exports = { LOGO, ORG, ME, snapshot, fresh, wavDataUrl };
