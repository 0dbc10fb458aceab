#pragma once

// The status page: one document with its style and script, no outside assets.
extern const char kStatusPage[];
