#!/usr/bin/env bash
# Lays out the small random-weight test model of tests/asr/fixtures/tiny-model as an installed
# model below DEST, for the program's model seam:
#   scripts/tiny-model-folder.sh /tmp/tiny && KLARINTO_SPEECH_MODEL_FOLDER=/tmp/tiny build/src/app/klarinto
# Its transcripts are noise (random weights), but every real part of the program runs.
set -euo pipefail
dest=${1:?usage: $0 DEST}
fixture="$(cd "$(dirname "$0")/.." && pwd)/tests/asr/fixtures/tiny-model"
models="$dest/Models/Whisper/models/openai"
mkdir -p "$models/whisper-large-v3-turbo" "$models/whisper-large-v3"
for f in config.json generation_config.json model.safetensors; do
  cp -f "$fixture/$f" "$models/whisper-large-v3-turbo/$f"
done
for f in config.json tokenizer.json; do
  cp -f "$fixture/$f" "$models/whisper-large-v3/$f"
done
echo '{}' > "$models/whisper-large-v3/tokenizer_config.json"
