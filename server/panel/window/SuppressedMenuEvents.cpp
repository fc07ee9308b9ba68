/*
 * Counts instead of setting a flag, so nested guards work.
 */
#include "SuppressedMenuEvents.h"

SuppressedMenuEvents::SuppressedMenuEvents(int32_t& counter) : m_counter(counter) { ++m_counter; }

SuppressedMenuEvents::~SuppressedMenuEvents() { --m_counter; }
