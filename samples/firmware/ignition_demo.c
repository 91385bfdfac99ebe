/* A small demonstration firmware for an ATmega328 ignition unit: the pickup
 * pulse on INT0 starts timer 1, which fires the coil driver on PB1 after the
 * delay that the advance table gives for the measured engine speed. It is
 * built from source by the project so that the demonstration uploads a real
 * program, not random bytes. */
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <stdint.h>

#define COIL_PIN PB1
#define DWELL_TICKS 750u /* 3 ms at 250 kHz */

/* Advance in tenths of a degree, indexed by engine speed / 500 rpm. */
static const uint16_t advance_table[16] PROGMEM = {
    50, 80, 120, 160, 200, 240, 270, 300, 320, 340, 350, 360, 360, 360, 350, 340,
};

static volatile uint16_t last_capture;
static volatile uint16_t period_ticks;

static uint16_t advance_for_period(uint16_t period) {
  /* 250 kHz ticks per revolution -> rpm = 15,000,000 / period */
  uint32_t rpm = period ? 15000000UL / period : 0;
  uint8_t index = rpm / 500;
  if (index > 15) index = 15;
  return pgm_read_word(&advance_table[index]);
}

ISR(INT0_vect) {
  uint16_t now = TCNT1;
  period_ticks = now - last_capture;
  last_capture = now;
  /* Fire ahead of top dead centre: delay = period * (360 - advance) / 360. */
  uint32_t delay = (uint32_t)period_ticks * (3600u - advance_for_period(period_ticks)) / 3600u;
  OCR1A = now + (uint16_t)delay;
  TIFR1 = _BV(OCF1A);
  TIMSK1 |= _BV(OCIE1A);
}

ISR(TIMER1_COMPA_vect) {
  PORTB &= ~_BV(COIL_PIN); /* spark */
  TIMSK1 &= ~_BV(OCIE1A);
  OCR1B = TCNT1 + DWELL_TICKS;
  TIFR1 = _BV(OCF1B);
  TIMSK1 |= _BV(OCIE1B);
}

ISR(TIMER1_COMPB_vect) {
  PORTB |= _BV(COIL_PIN); /* start the next dwell */
  TIMSK1 &= ~_BV(OCIE1B);
}

int main(void) {
  DDRB |= _BV(COIL_PIN);
  PORTB |= _BV(COIL_PIN);
  TCCR1B = _BV(CS11) | _BV(CS10); /* clk/64: 250 kHz at 16 MHz */
  EICRA = _BV(ISC01);             /* falling edge of the pickup */
  EIMSK = _BV(INT0);
  sei();
  for (;;) {
  }
}
