#pragma once

// A random value from the closed range low..high, drawn from the C
// library's generator, which the caller seeds once with the clock.
int RandomPort(int low, int high);
