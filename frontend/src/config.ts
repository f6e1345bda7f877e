// Constants of the page. The bootstrap URLs, the pass phrase and the fallback API list are
// build settings; the version is the project's own (CMakeLists.txt); nothing else here depends
// on the build.
export const APP_VERSION: string = __TALVO_VERSION__;
export const BOOTSTRAP_URLS: readonly string[] = __TALVO_BOOTSTRAP_URLS__;
export const BOOTSTRAP_PASSPHRASE: string = __TALVO_BOOTSTRAP_PASSPHRASE__;
export const FALLBACK_API_BASE_URLS: readonly string[] =
  __TALVO_FALLBACK_API_BASE_URLS__;
export const DEFAULT_LOCAL_PROXY_HOST = "127.0.0.1";
export const DEFAULT_LOCAL_PROXY_PORT = 2080;
