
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

ENTITY product IS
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
END product;

ARCHITECTURE gen OF product IS

  signal synth0000 : STD_LOGIC_VECTOR (32 DOWNTO 1);
  signal synth0001 : STD_LOGIC_VECTOR (32 DOWNTO 1);
  signal synth0002 : STD_LOGIC_VECTOR (32 DOWNTO 1);
  signal synth0003 : STD_LOGIC_VECTOR (45 DOWNTO 1);
  signal synth0004 : STD_LOGIC_VECTOR (32 DOWNTO 1);
  signal constsynth0004 : STD_LOGIC_VECTOR (42 DOWNTO 1);
  signal synth0005 : STD_LOGIC_VECTOR (45 DOWNTO 1);
  signal synth0006 : STD_LOGIC_VECTOR (45 DOWNTO 1);
  signal synth0007 : STD_LOGIC_VECTOR (45 DOWNTO 1);

  signal startff : STD_LOGIC_VECTOR (13 DOWNTO 1);

BEGIN

  psd: PROCESS (sysclk,reset)
  BEGIN
    IF (reset = '1') THEN
      FOR k IN 1 TO 13 LOOP
        startff(k) <= '0';
      END LOOP;
    ELSIF (rising_edge(sysclk)) THEN
      IF (enable = '1') THEN
        startff(1) <= startin;
        FOR k IN 2 TO 13 LOOP
          startff(k) <= startff(k-1);
        END LOOP;
      END IF;
    END IF;
  END PROCESS;

  -- 2.500000
  constsynth0004(42 DOWNTO 18) <= conv_std_logic_vector(10485760,25);  -- X Float (mult)
  constsynth0004(17 DOWNTO 11) <= conv_std_logic_vector(0,7);  -- X Float (mult)
  constsynth0004(10 DOWNTO 1) <= conv_std_logic_vector(128,10);  -- X Float

  synth0000 <= a;
  synth0001 <= b;

  y <= synth0004;

  cmp0: qcf_alufp1x
  GENERIC MAP (mantissa=>32,shiftspeed=>1,outputpipe=>1)
  PORT MAP (sysclk=>sysclk,reset=>reset,enable=>enable,
            addsub=>'0',
            aa=>synth0005(42 DOWNTO 1),
            aasat=>synth0005(43),aazip=>synth0005(44),aanan=>synth0005(45),
            bb=>synth0006(42 DOWNTO 1),
            bbsat=>synth0006(43),bbzip=>synth0006(44),bbnan=>synth0006(45),
            cc=>synth0003(42 DOWNTO 1),
            ccsat=>synth0003(43),cczip=>synth0003(44),ccnan=>synth0003(45));

  cmp1: qcf_mulfp1x
  GENERIC MAP (mantissa=>32,ieeeoutput=>1,xoutput=>0,multoutput=>0,divoutput=>0,
            outputscale=>0,synthesize=>0)
  PORT MAP (sysclk=>sysclk,reset=>reset,enable=>enable,
            aa=>synth0007(42 DOWNTO 1),
            aasat=>synth0007(43),aazip=>synth0007(44),aanan=>synth0007(45),
            bb=>constsynth0004(42 DOWNTO 1),
            bbsat=>'0',bbzip=>'0',bbnan=>'0',
            cc=>synth0004(32 DOWNTO 1));

  cmp2: qcf_castftox
  GENERIC MAP (target=>0,roundconvert=>0,mantissa=>32,outputpipe=>1)
  PORT MAP (sysclk=>sysclk,reset=>reset,enable=>enable,
            aa=>synth0000(32 DOWNTO 1),
            cc=>synth0005(42 DOWNTO 1),
            ccsat=>synth0005(43),cczip=>synth0005(44),ccnan=>synth0005(45));

  cmp3: qcf_castftox
  GENERIC MAP (target=>0,roundconvert=>0,mantissa=>32,outputpipe=>1)
  PORT MAP (sysclk=>sysclk,reset=>reset,enable=>enable,
            aa=>synth0001(32 DOWNTO 1),
            cc=>synth0006(42 DOWNTO 1),
            ccsat=>synth0006(43),cczip=>synth0006(44),ccnan=>synth0006(45));

  cmp4: qcf_normfp1x
  GENERIC MAP (mantissa=>32,inputnormalize=>0,roundnormalize=>0,
               normspeed=>2,target=>0)
  PORT MAP (sysclk=>sysclk,reset=>reset,enable=>enable,
            aa=>synth0003(42 DOWNTO 1),
            aasat=>synth0003(43),aazip=>synth0003(44),aanan=>synth0003(45),

            cc=>synth0007(42 DOWNTO 1),
            ccsat=>synth0007(43), cczip=>synth0007(44),ccnan=>synth0007(45));

  startout <= startff(13);

END GEN;

