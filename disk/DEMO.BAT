@ECHO OFF
REM The demo package: music under four shows.
REM ORPHEA tells BRIO where the sound card and its driver are: see ORPHEA.DOC.
SET ORPHEA=2511100,C:\SOUND
BRIO C:\TUNES\DEMO.MOD
RECFILL
GLOWTYPE
HYPZOOM
LOGOSHOW
HOLD 4
