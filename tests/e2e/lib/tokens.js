'use strict';
// Session tokens made by the tests themselves (HS256 JWT, base64url without padding), to reach
// protected paths without the login form and to forge the tokens the server must refuse.
const crypto = require('node:crypto');

const b64url = (buf) => Buffer.from(buf).toString('base64url');

function signToken(secretHex, claims, header = { alg: 'HS256', typ: 'JWT' }, hash = 'sha256') {
  const key = /^([0-9a-fA-F]{2}){32,}$/.test(secretHex) ? Buffer.from(secretHex, 'hex') : Buffer.from(secretHex);
  const input = `${b64url(JSON.stringify(header))}.${b64url(JSON.stringify(claims))}`;
  const sig = crypto.createHmac(hash, key).update(input).digest('base64url');
  return `${input}.${sig}`;
}

function tokenFor(secretHex, name, lifetimeSeconds = 3600) {
  const now = Math.floor(Date.now() / 1000);
  return signToken(secretHex, { sub: name, exp: now + lifetimeSeconds, iat: now });
}

const newSecret = () => crypto.randomBytes(32).toString('hex');

module.exports = { signToken, tokenFor, newSecret };
