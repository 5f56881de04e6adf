
LIBRARY ieee;
LIBRARY work;
USE ieee.std_logic_1164.all;
USE ieee.std_logic_unsigned.all;
USE ieee.std_logic_arith.all;
USE work.qcf_package.all;
USE work.qcf_library_package.all;

--**********************************************
--***                                        ***
--*** numconv floating-point datapath        ***
--***                                        ***
--***                                        ***
--***                                        ***
--*** Version 10R2 - December 1, 2010        ***
--***                                        ***
--***                                        ***
--**********************************************

ENTITY add IS
PORT (
      sysclk : IN STD_LOGIC;
      reset : IN STD_LOGIC;
      enable : IN STD_LOGIC;
      startin : IN STD_LOGIC;
      a : IN STD_LOGIC_VECTOR (32 DOWNTO 1);
      b : IN STD_LOGIC_VECTOR (32 DOWNTO 1);

      startout : OUT STD_LOGIC;
      y : OUT STD_LOGIC_VECTOR (32 DOWNTO 1)
     );
END add;

ARCHITECTURE gen OF add IS

  signal synth0000 : STD_LOGIC_VECTOR (32 DOWNTO 1);
  signal synth0001 : STD_LOGIC_VECTOR (32 DOWNTO 1);
  signal synth0002 : STD_LOGIC_VECTOR (32 DOWNTO 1);
  signal synth0003 : STD_LOGIC_VECTOR (45 DOWNTO 1);
  signal synth0004 : STD_LOGIC_VECTOR (45 DOWNTO 1);
  signal synth0005 : STD_LOGIC_VECTOR (45 DOWNTO 1);
  signal synth0006 : STD_LOGIC_VECTOR (32 DOWNTO 1);

  signal startff : STD_LOGIC_VECTOR (14 DOWNTO 1);

BEGIN

  psd: PROCESS (sysclk,reset)
  BEGIN
    IF (reset = '1') THEN
      FOR k IN 1 TO 14 LOOP
        startff(k) <= '0';
      END LOOP;
    ELSIF (rising_edge(sysclk)) THEN
      IF (enable = '1') THEN
        startff(1) <= startin;
        FOR k IN 2 TO 14 LOOP
          startff(k) <= startff(k-1);
        END LOOP;
      END IF;
    END IF;
  END PROCESS;

  synth0000 <= a;
  synth0001 <= b;

  y <= synth0006;

  cmp0: qcf_alufp1x
  GENERIC MAP (mantissa=>32,shiftspeed=>1,outputpipe=>1)
  PORT MAP (sysclk=>sysclk,reset=>reset,enable=>enable,
            addsub=>'0',
            aa=>synth0004(42 DOWNTO 1),
            aasat=>synth0004(43),aazip=>synth0004(44),aanan=>synth0004(45),
            bb=>synth0005(42 DOWNTO 1),
            bbsat=>synth0005(43),bbzip=>synth0005(44),bbnan=>synth0005(45),
            cc=>synth0003(42 DOWNTO 1),
            ccsat=>synth0003(43),cczip=>synth0003(44),ccnan=>synth0003(45));

  cmp1: qcf_castftox
  GENERIC MAP (target=>0,roundconvert=>0,mantissa=>32,outputpipe=>1)
  PORT MAP (sysclk=>sysclk,reset=>reset,enable=>enable,
            aa=>synth0000(32 DOWNTO 1),
            cc=>synth0004(42 DOWNTO 1),
            ccsat=>synth0004(43),cczip=>synth0004(44),ccnan=>synth0004(45));

  cmp2: qcf_castftox
  GENERIC MAP (target=>0,roundconvert=>0,mantissa=>32,outputpipe=>1)
  PORT MAP (sysclk=>sysclk,reset=>reset,enable=>enable,
            aa=>synth0001(32 DOWNTO 1),
            cc=>synth0005(42 DOWNTO 1),
            ccsat=>synth0005(43),cczip=>synth0005(44),ccnan=>synth0005(45));

  cmp3: qcf_castxtof
  GENERIC MAP (mantissa=>32,normspeed=>2)
  PORT MAP (sysclk=>sysclk,reset=>reset,enable=>enable,
            aa=>synth0003(42 DOWNTO 1),
            aasat=>synth0003(43),aazip=>synth0003(44),aanan=>synth0003(45),
            cc=>synth0006(32 DOWNTO 1));

  startout <= startff(14);

END GEN;

