# Build settings of the page for tests: a local bootstrap host, no fallback API, and a pass
# phrase that only the tests know. Sourced by scripts/test.sh.
export TALVO_BOOTSTRAP_URLS="https://127.0.0.1:47801/bootstrap/nodes.enc.json,https://localhost:47802/bootstrap/nodes.enc.json"
export TALVO_BOOTSTRAP_PASSPHRASE="test-only-pass-phrase-0123456789abc"
export TALVO_FALLBACK_API_BASE_URLS=""
