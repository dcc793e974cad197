/*
 * Declares the counter bump shared by units that include this header.
 */
#pragma once
int TwinCounterBump();
