#pragma once
// The now-playing configuration records now come from the data model.
#include "model/now_playing_config.h"
