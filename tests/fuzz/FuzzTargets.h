/*
 * Declares the shared list of fuzz targets, each pairing a name with an entry point.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FuzzTarget {
    std::string name;
    int (*run)(const std::uint8_t* data, std::size_t size);
};

const std::vector<FuzzTarget>& fuzzTargets();
