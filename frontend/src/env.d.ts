// Build settings, put in place by the bundler.
declare const __TALVO_BOOTSTRAP_URLS__: string[];
declare const __TALVO_BOOTSTRAP_PASSPHRASE__: string;
declare const __TALVO_FALLBACK_API_BASE_URLS__: string[];
declare const __TALVO_VERSION__: string;
