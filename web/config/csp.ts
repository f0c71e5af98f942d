// The pages' content-security policy, written into every page shell as a <meta> tag (the
// app scheme cannot send headers). src/app/app_config.cpp carries the same text; a test
// keeps the two equal.
export const CONTENT_SECURITY_POLICY =
  "default-src 'self'; connect-src 'self' media: ws://127.0.0.1:*; img-src 'self' media: data: blob:; " +
  "media-src 'self' media: blob:; style-src 'self' 'unsafe-inline'; font-src 'self' data:";
