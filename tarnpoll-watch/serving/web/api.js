// The JSON API of tarnpoll-watch (tarnpoll-watch(1), "JSON API"), as the
// pages ask it: same origin only, and an answer that is not 200 becomes an
// error with the server's own message. A request that reaches no server
// at all is a NetworkError, which the views keep their last data through
// (live.js shows the banner and tries again).

export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

export class NetworkError extends Error {}

// The URL of an endpoint with its parameters; empty values are left out.
export function apiUrl(path, params) {
  const query = new URLSearchParams();
  for (const [name, value] of Object.entries(params || {})) {
    if (value !== undefined && value !== null && value !== "") query.set(name, String(value));
  }
  const text = query.toString();
  return `/api/v1/${path}${text ? `?${text}` : ""}`;
}

// fresh: asks the server again even when the browser's cache holds an
// answer that has not expired (after a new cycle).
export async function getJson(url, signal, { fresh = false } = {}) {
  let response;
  try {
    response = await fetch(url, { signal, cache: fresh ? "no-cache" : "default", headers: { Accept: "application/json" } });
  } catch (error) {
    if (error.name === "AbortError") throw error;
    throw new NetworkError("the server cannot be reached");
  }
  let body = null;
  try {
    body = await response.json();
  } catch {
    body = null;
  }
  if (!response.ok) {
    const message = body && typeof body.error === "string" ? body.error : `HTTP ${response.status}`;
    if (response.status >= 502 && response.status <= 504 && !(body && body.error)) throw new NetworkError(message);
    throw new ApiError(response.status, message);
  }
  return body;
}

export const game = (name) => `games/${encodeURIComponent(name)}`;
export const server = (name, address) => `${game(name)}/servers/${encodeURIComponent(address)}`;
