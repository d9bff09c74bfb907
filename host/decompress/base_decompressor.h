// The base image decompressor ('imdc' 'base').
#pragma once

namespace velumar::host {

void registerBaseDecompressor();

}  // namespace velumar::host
