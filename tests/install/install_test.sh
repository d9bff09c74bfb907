#!/usr/bin/env bash
# install_test.sh BUILD_DIR SAMPLE CXX
set -euo pipefail
build=$1 sample=$2 cxx=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/some where/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
# Moved after installing: nothing may point back into the build or the prefix.
mv "$prefix" "$work/moved"
prefix="$work/moved"
for f in bin/velumar lib/velumar/Velumar.vls lib/velumar/VelumarImage.vlx include/velumar/host_operations.h \
         share/man/man1/velumar.1 share/bash-completion/completions/velumar lib/cmake/Velumar/VelumarConfig.cmake; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done

env -u VELUMAR_COMPONENTS -u VELUMAR_BIN "$prefix/bin/velumar" convert "$sample" "$work/rose.png"
head -c 8 "$work/rose.png" | od -An -tx1 | grep -q '89 50 4e 47 0d 0a 1a 0a' || { echo "not a PNG"; exit 1; }
env -u VELUMAR_COMPONENTS "$prefix/bin/velumar" --version | grep -q "plug-in .*VelumarImage.vlx 6.4" || { echo "plug-in not found by the installed command"; exit 1; }

# A consumer of the headers through the CMake package.
mkdir "$work/consumer"
cat > "$work/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer CXX)
find_package(Velumar 6.4 REQUIRED)
add_executable(consumer main.cpp)
target_link_libraries(consumer PRIVATE Velumar::interface)
CMAKE
cat > "$work/consumer/main.cpp" <<'CPP'
#include "velumar/fourcc.h"
int main() { return velumar::fourcc("grip") == 0x67726970 ? 0 : 1; }
CPP
cmake -S "$work/consumer" -B "$work/consumer/build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer/build" >/dev/null
"$work/consumer/build/consumer"

# The same header through pkg-config, when it is there.
if command -v pkg-config >/dev/null; then
  flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags velumar)
  eval "$cxx $flags -x c++ -fsyntax-only $work/consumer/main.cpp"
fi
echo "installed tree converts"
