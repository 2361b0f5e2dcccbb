#!/usr/bin/env bash
# Runs the client's main job against the local groupware fixture server.
set -euo pipefail
echo "The application does not exist yet: there is nothing to demonstrate."
