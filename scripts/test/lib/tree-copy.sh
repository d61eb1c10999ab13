# Sourced by the scripts that build the addon outside build/ (the sanitized
# addon, the build for each Node.js line) or pack the tree as a clone has it
# (the Electron builds): copy_tree FOLDER makes FOLDER a copy of this tree
# without its builds, prebuilds, .git or node_modules (linked instead), so that
# node-gyp builds in FOLDER/build and build/ stays as it is, and so that no
# file the prebuild stage is writing meanwhile is copied half made.
copy_tree() {
  local copy=$1
  mkdir -p "$copy"
  find "$copy" -mindepth 1 -maxdepth 1 ! -name build ! -name node_modules -exec rm -rf {} +
  tar -C . --exclude=./build --exclude='./build-*' --exclude=./prebuilds --exclude=./node_modules --exclude=./.git \
    -cf - . |
    tar -C "$copy" -xf -
  ln -sfn "$(realpath --relative-to="$copy" node_modules)" "$copy/node_modules"
}
