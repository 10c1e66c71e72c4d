// shaders.h: the GLSL of the ten backdrops that are one full-screen pass each, with their fixed
// inputs and their own colours.
#pragma once

#include "main/backdrops/backdrop.h"

namespace halyx {

BackdropSpec colorBendsSpec();
BackdropSpec galaxySpec();
BackdropSpec lightRaysSpec();
BackdropSpec lightningSpec();
BackdropSpec lineWavesSpec();
BackdropSpec liquidChromeSpec();
BackdropSpec pixelSnowSpec();
BackdropSpec plasmaSpec();
BackdropSpec prismSpec();
BackdropSpec prismaticBurstSpec();

}  // namespace halyx
