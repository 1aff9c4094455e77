// The JSON API of tarnpoll-watch (tarnpoll-watch(1), "JSON API"), as the
// pages ask it: same origin only, and an answer that is not 200 becomes an
// error with the server's own message.

export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// The URL of an endpoint with its parameters; empty values are left out.
export function apiUrl(path, params) {
  const query = new URLSearchParams();
  for (const [name, value] of Object.entries(params || {})) {
    if (value !== undefined && value !== null && value !== "") query.set(name, String(value));
  }
  const text = query.toString();
  return `/api/v1/${path}${text ? `?${text}` : ""}`;
}

export async function getJson(url, signal) {
  const response = await fetch(url, { signal, headers: { Accept: "application/json" } });
  let body = null;
  try {
    body = await response.json();
  } catch {
    body = null;
  }
  if (!response.ok) {
    const message = body && typeof body.error === "string" ? body.error : `HTTP ${response.status}`;
    throw new ApiError(response.status, message);
  }
  return body;
}

export const game = (name) => `games/${encodeURIComponent(name)}`;
export const server = (name, address) => `${game(name)}/servers/${encodeURIComponent(address)}`;
